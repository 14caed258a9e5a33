-- The notes at several paths: path, title and identifier (empty text when
-- none).
-- ?1: the vault's row, ?2: the paths (a JSON array).
SELECT s.path, n.title, coalesce(n.identifier, '')
FROM sources s
JOIN notes n ON n.source_id = s.id
WHERE s.vault_id = ?1 AND s.path IN (SELECT value FROM json_each(?2))
