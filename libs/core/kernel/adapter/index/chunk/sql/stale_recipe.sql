-- Sources of a kind whose text was taken out by a recipe no longer in use,
-- or by none, by path.
-- ?1: the vault's row, ?2: the kind, ?3: the recipes in use (a JSON array),
-- ?4: the path to list after ("" lists from the start), ?5: the limit.
SELECT path
FROM sources
WHERE vault_id = ?1
  AND kind = ?2
  AND (recipe IS NULL OR recipe NOT IN (SELECT value FROM json_each(?3)))
  AND path > ?4
ORDER BY path
LIMIT ?5
