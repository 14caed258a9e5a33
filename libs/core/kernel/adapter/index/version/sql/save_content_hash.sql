-- Only while the row still shows the stat the file was hashed at, or already
-- holds this hash: a file changed since the scan keeps its older stat, so the
-- indexer still sees the change.
UPDATE sources
SET content_hash = ?3, size = ?4, modified_at = ?5, file_id = ?6, content_hash_time = ?7
WHERE vault_id = (SELECT id FROM vaults WHERE identifier = ?1)
  AND path = ?2
  AND ((size = ?4 AND modified_at = ?5) OR content_hash = ?3)
