-- The note that carries an identifier, in any vault. When a copied file
-- gave two notes one identifier, every run chooses the same: the first by
-- vault identity, then by path.
-- ?1: the identifier.
SELECT v.identifier, s.path
FROM notes n
JOIN sources s ON s.id = n.source_id
JOIN vaults v ON v.id = n.vault_id
WHERE n.identifier = ?1
ORDER BY v.identifier, s.path
LIMIT 1
