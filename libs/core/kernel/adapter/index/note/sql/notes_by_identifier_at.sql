-- The notes that carry any of several identifiers, in any vault, the one
-- the single lookup would choose first for each.
-- ?1: the identifiers (a JSON array).
SELECT n.identifier, v.identifier, s.path
FROM notes n
JOIN sources s ON s.id = n.source_id
JOIN vaults v ON v.id = n.vault_id
WHERE n.identifier IN (SELECT value FROM json_each(?1))
ORDER BY n.identifier, v.identifier, s.path
