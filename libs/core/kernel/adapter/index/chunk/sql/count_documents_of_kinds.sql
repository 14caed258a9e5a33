-- How many sources documents_of_kinds.sql lists, at most the limit, from
-- the index of sources by kind alone (it holds every column read here).
-- ?1 to ?10 as there (?5 and ?7, ?8 unused); ?11: a path left out (a page's
-- start, empty for none).
SELECT count(*) FROM (
  SELECT 1
  FROM sources s INDEXED BY sources_by_fingerprint
  WHERE s.vault_id = ?1
    AND s.path >= ?9 AND s.path < ?10
    AND (
      json_array_length(?2) = 0
      OR EXISTS (SELECT 1 FROM json_each(?2) p WHERE substr(s.path, 1, length(p.value)) = p.value)
      OR EXISTS (SELECT 1 FROM json_each(?3) p WHERE substr(s.path, 1, length(p.value)) = p.value)
    )
    AND s.kind IN (SELECT value FROM json_each(?4))
    AND s.path <> ?11
  LIMIT ?6 + 0
)
