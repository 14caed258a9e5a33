-- The source at a path as the feed compares it: row number, size,
-- modification time, content hash ('' for none) and note type ('' when the
-- source is no note).
-- ?1: the vault's row, ?2: the path.
SELECT s.id, s.size, s.modified_at, coalesce(s.content_hash, ''), coalesce(n.type, '')
FROM sources s
LEFT JOIN notes n ON n.source_id = s.id
WHERE s.vault_id = ?1 AND s.path = ?2
