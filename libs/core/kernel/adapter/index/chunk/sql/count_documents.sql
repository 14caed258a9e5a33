-- How many sources documents.sql (or documents_at_paths.sql) lists, at most
-- the limit, without reading their notes or chunks.
-- ?1: the vault's row; ?2 to ?10 as there (?5 unused); ?11: a path left out (a page's start,
-- empty for none).
SELECT count(*) FROM (
  SELECT 1
  FROM sources s
  WHERE s.vault_id = ?1
    AND s.path >= ?9 AND s.path < ?10
    AND {{source_filter(?2, ?3, ?4)}}
    AND (?7 = 0 OR s.path IN (SELECT value FROM json_each(?8)))
    AND s.path <> ?11
  -- A bound limit alone would have the statement planned anew at each run.
  LIMIT ?6 + 0
)
