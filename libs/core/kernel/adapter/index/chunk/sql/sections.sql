-- Chunks that open sections whose names match the words, best first, each
-- with its own range, offset 0 and score 0, so that they read back like
-- the hits in chunk texts.
-- ?1: the FTS5 expression, ?2: the vault's row, ?3: the limit, ?4: the path
-- prefix in NFC, ?5: the same in NFD.
WITH hits AS (
  SELECT sections_fts.rowid AS id, bm25(sections_fts) AS rank
  FROM sections_fts
  JOIN chunks c ON c.id = sections_fts.rowid
  JOIN sources s ON s.id = c.source_id
  WHERE sections_fts MATCH ?1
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
  c.start,
  c.length,
  coalesce(c.location, ''),
  0,
  0
FROM hits h
JOIN chunks c ON c.id = h.id
JOIN sources s ON s.id = c.source_id
ORDER BY h.rank
