-- The stored vectors of listed chunks under a recipe, for chunks of the
-- kinds (none limits none).
-- ?1: the chunk rows (a JSON array), ?2: the recipe, ?3: the kinds (a JSON
-- array).
SELECT c.id, v.embedding
FROM json_each(?1) j
JOIN chunks c ON c.id = j.value
JOIN sources s ON s.id = c.source_id
JOIN vectors v ON v.hash = unhex(c.hash) AND v.recipe = ?2
WHERE json_array_length(?3) = 0 OR s.kind IN (SELECT value FROM json_each(?3))
