-- The sources of a vault under any of the path prefixes (in either
-- normalisation form; none limits none), of the kinds (none limits none)
-- and, when asked, at the paths, by path, each with its note's title and
-- type and the number of its small chunks whose text has a vector under the
-- recipe.
-- ?1: the vault's identity, ?2: the NFC prefixes, ?3: the NFD prefixes, ?4: the
-- kinds (JSON arrays), ?5: the recipe, ?6: the limit (-1 for none), ?7: 1 to
-- keep only the paths, ?8: the paths (a JSON array), ?9 and ?10: a range of
-- paths that holds every path under the prefixes (the index reads just it),
-- ?11: 1 to count the small chunks (0 reads no chunk and counts 0).
-- The vault's row is found in the same read as its sources: one statement
-- less, and a vault taken out and filed again (under a row that another
-- vault may have had) is listed as the file holds it now.
SELECT
  s.path,
  s.kind,
  coalesce(n.title, ''),
  coalesce(n.type, ''),
  s.modified_at,
  s.size,
  CASE WHEN ?11 THEN (
    SELECT count(*)
    FROM chunks c
    JOIN vectors v ON v.hash = unhex(c.hash) AND v.recipe = ?5
    WHERE c.source_id = s.id AND c.parent_id IS NOT NULL
  ) ELSE 0 END
FROM sources s
LEFT JOIN notes n ON n.source_id = s.id
WHERE s.vault_id = (SELECT id FROM vaults WHERE identifier = ?1)
  AND s.path >= ?9 AND s.path < ?10
  AND {{source_filter(?2, ?3, ?4)}}
  AND (?7 = 0 OR s.path IN (SELECT value FROM json_each(?8)))
ORDER BY s.path
-- A bound limit alone would have the statement planned anew at each run.
LIMIT ?6 + 0
