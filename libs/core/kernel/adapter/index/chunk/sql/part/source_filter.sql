-- Whether the source s lies under one of the path prefixes (in either
-- normalisation form; no prefix limits none) and is of one of the kinds
-- (none limits none): what every listing of sources and every search of
-- their chunks holds them to.
-- {1}: the NFC prefixes, {2}: the NFD prefixes, {3}: the kinds (JSON arrays).
(
  json_array_length({1}) = 0
  OR EXISTS (SELECT 1 FROM json_each({1}) p WHERE substr(s.path, 1, length(p.value)) = p.value)
  OR EXISTS (SELECT 1 FROM json_each({2}) p WHERE substr(s.path, 1, length(p.value)) = p.value)
)
AND (json_array_length({3}) = 0 OR s.kind IN (SELECT value FROM json_each({3})))
