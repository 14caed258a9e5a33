-- The paths of a vault's notes of one type, ascending.
-- ?1: the vault's row, ?2: the type.
SELECT s.path
FROM notes n
JOIN sources s ON s.id = n.source_id
WHERE n.vault_id = ?1 AND n.type = ?2
ORDER BY s.path
