-- The earliest indexed note of a vault that is still there: path, title and
-- identifier (empty text when none).
-- ?1: the vault's row.
SELECT s.path, n.title, coalesce(n.identifier, '')
FROM notes n
JOIN sources s ON s.id = n.source_id
WHERE n.vault_id = ?1
ORDER BY n.source_id
LIMIT 1
