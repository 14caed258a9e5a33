-- For each listed chunk of the vault, in list order, the small chunks of
-- its passage: those of the large chunk around it, or of itself when it is
-- a large chunk.
-- ?1: the chunk rows (a JSON array), ?2: the vault's row.
SELECT c.id, s.id
FROM json_each(?1) j
JOIN chunks c ON c.id = j.value AND c.vault_id = ?2
JOIN chunks s ON s.vault_id = ?2 AND s.parent_id = coalesce(c.parent_id, c.id)
ORDER BY j.key, s.id
