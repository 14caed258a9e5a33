-- The paths of a vault's indexed files that are not notes, in path order.
-- ?1: the vault's row.
SELECT s.path
FROM sources s
WHERE s.vault_id = ?1 AND NOT EXISTS (SELECT 1 FROM notes n WHERE n.source_id = s.id)
ORDER BY s.path
