-- What a move lands on loses its versions, except those that are themselves
-- being moved (at or under the source).
DELETE FROM text_versions
WHERE vault = ?1
  AND (path = ?2 OR (path >= ?3 AND path < ?4))
  AND NOT (path = ?5 OR (path >= ?6 AND path < ?7))
