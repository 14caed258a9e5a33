-- The best hits of an expression in section names by bm25 alone, of the
-- chunks the caller's filter passes, as rank_chunks.
-- ?1: the FTS5 expression, ?2: the limit (-1 for every hit), ?3: the filter.
SELECT rowid, bm25(sections_fts) AS rank
FROM sections_fts
WHERE sections_fts MATCH ?1 AND row_passes(?3, rowid)
ORDER BY rank, rowid
LIMIT ?2 + 0
