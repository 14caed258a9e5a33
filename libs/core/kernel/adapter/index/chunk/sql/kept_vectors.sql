-- The vectors kept under a recipe for texts by their hashes.
-- ?1: the hashes in lower-case hexadecimal (a JSON array), ?2: the recipe.
SELECT j.value, v.embedding
FROM json_each(?1) j
JOIN vectors v ON v.hash = unhex(j.value) AND v.recipe = ?2
