-- The vault's small chunks long enough to carry a vector, and of them those
-- done under the recipe.
-- ?1: the vault's row, ?2: the minimum length, ?3: the recipe.
SELECT
  count(*),
  coalesce(sum(
    EXISTS (SELECT 1 FROM vectors v WHERE v.hash = unhex(c.hash) AND v.recipe = ?3)
    AND EXISTS (SELECT 1 FROM chunks_vec cv WHERE cv.chunk_id = c.id)
  ), 0)
FROM chunks c
WHERE c.vault_id = ?1 AND c.parent_id IS NOT NULL AND c.length >= ?2
