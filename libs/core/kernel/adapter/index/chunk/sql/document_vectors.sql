-- The vectors of the small chunks of the sources at exact paths, by chunk
-- row, after a given row.
-- ?1: the vault's row, ?2: the paths (a JSON array), ?3: the recipe,
-- ?4: the last row of the page before (0 for none), ?5: the limit.
--
-- The page is chosen and ordered by row ids alone (the index of vectors by
-- hash answers which chunks have one), and each chosen row's embedding is
-- read after: sorting the embeddings with their ids took a fifth of the
-- statement. The outer order is the page's own, so nothing sorts twice.
SELECT p.id, e.embedding
FROM (
  SELECT c.id AS id, v.rowid AS vector_row
  FROM sources s
  JOIN chunks c ON c.source_id = s.id
  JOIN vectors v ON v.hash = unhex(c.hash) AND v.recipe = ?3
  WHERE s.vault_id = ?1
    AND s.path IN (SELECT value FROM json_each(?2))
    AND c.parent_id IS NOT NULL
    AND c.id > ?4
  ORDER BY c.id
  -- A bound limit alone would have the statement planned anew at each page.
  LIMIT ?5 + 0
) p
CROSS JOIN vectors e ON e.rowid = p.vector_row
ORDER BY p.id
