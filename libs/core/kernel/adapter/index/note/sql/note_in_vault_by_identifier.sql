-- The notes of one vault that carry an identifier, in path order.
-- ?1: the identifier, ?2: the vault's row.
SELECT s.path
FROM notes n
JOIN sources s ON s.id = n.source_id
WHERE n.identifier = ?1 AND n.vault_id = ?2
ORDER BY s.path
