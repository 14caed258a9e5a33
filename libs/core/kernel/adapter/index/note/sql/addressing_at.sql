-- The identifier (empty text when none) and folded name of the notes at
-- several paths.
-- ?1: the vault's row, ?2: the paths (a JSON array).
SELECT s.path, coalesce(n.identifier, ''), n.folded_name
FROM sources s
JOIN notes n ON n.source_id = s.id
WHERE s.vault_id = ?1 AND s.path IN (SELECT value FROM json_each(?2))
ORDER BY s.path
