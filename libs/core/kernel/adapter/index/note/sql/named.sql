-- The paths of a vault's notes filed under a folded name, ascending.
-- ?1: the vault's row, ?2: the folded name.
SELECT s.path
FROM notes n
JOIN sources s ON s.id = n.source_id
WHERE n.vault_id = ?1 AND n.folded_name = ?2
ORDER BY s.path
