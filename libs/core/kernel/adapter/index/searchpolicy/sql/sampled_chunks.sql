-- The small chunks of a vault that have a vector under the recipe, in the
-- order of their text hashes: the first rows are a sample spread over the
-- whole vault whatever the file names, and the same one each time.
SELECT s.id, s.path, e.embedding
FROM chunks c
JOIN vaults v ON v.id = c.vault_id
JOIN sources s ON s.id = c.source_id
JOIN vectors e ON e.hash = unhex(c.hash) AND e.recipe = ?2
WHERE v.identifier = ?1 AND c.parent_id IS NOT NULL
ORDER BY c.hash, c.id
LIMIT ?3
