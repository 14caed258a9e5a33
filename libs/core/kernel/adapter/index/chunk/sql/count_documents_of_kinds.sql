-- How many sources documents_of_kinds.sql lists, at most the limit, from
-- the index of sources by kind alone (it holds every column read here).
-- ?1: the vault's row; ?2 to ?10 as there (?5 and ?7, ?8 unused); ?11: a path left out (a page's
-- start, empty for none).
SELECT count(*) FROM (
  SELECT 1
  FROM sources s INDEXED BY sources_by_fingerprint
  WHERE s.vault_id = ?1
    AND s.path >= ?9 AND s.path < ?10
    -- The kinds bare, for the index, as there.
    AND s.kind IN (SELECT value FROM json_each(?4))
    AND {{source_filter(?2, ?3, '[]')}}
    AND s.path <> ?11
  LIMIT ?6 + 0
)
