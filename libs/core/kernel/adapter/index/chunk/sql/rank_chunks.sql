-- The best hits of an expression in chunk texts by bm25 alone, best first,
-- ties by chunk, nothing joined: the caller cuts them to the vault and the
-- filters from the rows it holds in memory. The first row holds this
-- connection's data version (and no rank), read in the same transaction
-- as the hits, so that the caller knows which state of the file they are
-- of; the hits follow it. The window is bound as an expression, as in
-- lexical.
-- ?1: the FTS5 expression, ?2: the window (-1 for every hit).
SELECT file_data_version(), NULL
UNION ALL
SELECT * FROM (
  SELECT rowid, bm25(chunks_fts) AS rank
  FROM chunks_fts
  WHERE chunks_fts MATCH ?1
  ORDER BY rank, rowid
  LIMIT ?2 + 0
)
