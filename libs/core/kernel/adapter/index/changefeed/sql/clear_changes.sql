-- Deletes every entry of a source.
-- ?1: the vault's row, ?2: the source.
DELETE FROM file_changes
WHERE vault_id = ?1 AND source_id = ?2
