-- Sources and vector-carrying chunks of a vault by extension: the text
-- after the last dot of the path in lower case, none when there is no dot
-- or a slash or backslash follows it. Most sources first, then by
-- extension. rtrim with every character of the path but the dots keeps the
-- path up to its last dot.
-- ?1: the vault's row, ?2: the same, ?3: the minimum length.
WITH heads AS (
  SELECT id, path, rtrim(path, replace(path, '.', '')) AS head
  FROM sources
  WHERE vault_id = ?1
),
tails AS (
  SELECT id, CASE WHEN head = '' THEN '' ELSE substr(path, length(head) + 1) END AS tail
  FROM heads
),
extensions AS (
  SELECT id, CASE WHEN instr(tail, '/') > 0 OR instr(tail, '\') > 0 THEN '' ELSE lower(tail) END AS extension
  FROM tails
),
carrying AS (
  SELECT source_id, count(*) AS chunks
  FROM chunks
  WHERE vault_id = ?2 AND parent_id IS NOT NULL AND length >= ?3
  GROUP BY source_id
)
SELECT e.extension, count(*) AS sources, coalesce(sum(k.chunks), 0)
FROM extensions e
LEFT JOIN carrying k ON k.source_id = e.id
GROUP BY e.extension
ORDER BY sources DESC, e.extension ASC
