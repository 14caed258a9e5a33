-- rank_sections for a caller whose filter passes every chunk, as
-- rank_chunks_every.
-- ?1: the FTS5 expression, ?2: the limit (-1 for every hit).
SELECT rowid, bm25(sections_fts) AS rank
FROM sections_fts
WHERE sections_fts MATCH ?1
ORDER BY rank, rowid
LIMIT ?2 + 0
