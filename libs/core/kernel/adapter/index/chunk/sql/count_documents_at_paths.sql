-- How many sources documents_at_paths.sql lists, at most the limit: each
-- named path looked up by itself, as there, rather than every source of the
-- range tested against them.
-- ?1: the vault's row; ?2 to ?10 as there (?5 and ?7 unused); ?11: a path left out (a page's
-- start, empty for none).
SELECT count(*) FROM (
  SELECT 1
  FROM json_each(?8) p
  CROSS JOIN sources s ON s.vault_id = ?1 AND s.path = p.value
  WHERE s.vault_id = ?1
    AND s.path >= ?9 AND s.path < ?10
    AND {{source_filter(?2, ?3, ?4)}}
    AND s.path <> ?11
  -- A bound limit alone would have the statement planned anew at each run.
  LIMIT ?6 + 0
)
