-- Chunks whose text matches the words, best first: the hits are ranked and
-- cut to the limit under the vault and the path prefix, then each is read
-- with the large chunk that encloses it.
-- ?1: the FTS5 expression, ?2: the vault's row, ?3: the limit, ?4: the path
-- prefix in NFC, ?5: the same in NFD ('' passes every path).
WITH hits AS (
  SELECT chunks_fts.rowid AS id, bm25(chunks_fts) AS rank
  FROM chunks_fts
  JOIN chunks c ON c.id = chunks_fts.rowid
  JOIN sources s ON s.id = c.source_id
  WHERE chunks_fts MATCH ?1
    AND c.vault_id = ?2
    AND (substr(s.path, 1, length(?4)) = ?4 OR substr(s.path, 1, length(?5)) = ?5)
  ORDER BY rank
  LIMIT ?3
)
SELECT
  c.id,
  s.path,
  s.kind,
  coalesce(s.producer, ''),
  coalesce(s.content_hash, ''),
  coalesce(p.start, c.start),
  coalesce(p.length, c.length),
  coalesce(p.location, c.location, ''),
  c.start - coalesce(p.start, c.start),
  -h.rank
FROM hits h
JOIN chunks c ON c.id = h.id
JOIN sources s ON s.id = c.source_id
LEFT JOIN chunks p ON p.id = c.parent_id
ORDER BY h.rank
