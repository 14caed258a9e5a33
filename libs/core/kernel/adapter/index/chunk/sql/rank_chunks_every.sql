-- rank_chunks for a caller whose filter passes every chunk: no hit is
-- asked about, which a search of a common word would do tens of thousands
-- of times. The same rows in the same order.
-- ?1: the FTS5 expression, ?2: the limit (-1 for every hit).
SELECT rowid, bm25(chunks_fts) AS rank
FROM chunks_fts
WHERE chunks_fts MATCH ?1
ORDER BY rank, rowid
LIMIT ?2 + 0
