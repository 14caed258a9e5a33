-- What documents.sql lists, for a query that names kinds: the kinds come
-- first, so that the index of sources by kind reads only theirs.
--
-- The sources of a vault under any of the path prefixes (in either
-- normalisation form; none limits none), of the kinds
-- and, when asked, at the paths, by path, each with its note's title and
-- type and the number of its small chunks whose text has a vector under the
-- recipe.
-- ?1: the vault's identity, ?2: the NFC prefixes, ?3: the NFD prefixes, ?4: the
-- kinds (JSON arrays; here some kind), ?5: the recipe, ?6: the limit (-1 for none), ?7: 1 to
-- keep only the paths, ?8: the paths (a JSON array), ?9 and ?10: a range of
-- paths that holds every path under the prefixes (the index reads just it),
-- ?11: 1 to count the small chunks (0 reads no chunk and counts 0).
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
-- Named: the planner would rather read the path range and test every
-- source's kind, ten times the rows when the kind is rare.
FROM sources s INDEXED BY sources_by_fingerprint
LEFT JOIN notes n ON n.source_id = s.id
WHERE s.vault_id = (SELECT id FROM vaults WHERE identifier = ?1)
  AND s.path >= ?9 AND s.path < ?10
  -- The kinds bare, so that the index of sources by kind reads only theirs;
  -- the filter then passes every kind.
  AND s.kind IN (SELECT value FROM json_each(?4))
  AND {{source_filter(?2, ?3, '[]')}}
  AND (?7 = 0 OR s.path IN (SELECT value FROM json_each(?8)))
ORDER BY s.path
-- A bound limit alone would have the statement planned anew at each run.
LIMIT ?6 + 0
