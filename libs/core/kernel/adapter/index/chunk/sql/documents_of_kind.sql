-- What documents_of_kinds.sql lists, for a query that names one kind: its
-- sources come in path order from the index of sources by kind, where a
-- list of kinds has them sorted again (half of the statement's time).
--
-- ?1 to ?11 as there; ?4 holds the one kind.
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
  -- The kind bare and equal, so that the index of sources by kind reads
  -- only its sources, already in path order; the filter then passes every
  -- kind.
  AND s.kind = json_extract(?4, '$[0]')
  AND {{source_filter(?2, ?3, '[]')}}
  AND (?7 = 0 OR s.path IN (SELECT value FROM json_each(?8)))
ORDER BY s.path
-- A bound limit alone would have the statement planned anew at each run.
LIMIT ?6 + 0
