-- The best hits of an expression in chunk texts by bm25 alone, best first,
-- ties by chunk, of the chunks the caller's filter passes: it tests each
-- hit against the rows it holds in memory, before the hit is scored, so
-- that hits it drops cost no score. Read on a connection whose rows note
-- the data version their statement read, so that the caller knows which
-- state of the file the hits are of. The limit is bound as an expression,
-- as in lexical.
-- ?1: the FTS5 expression, ?2: the limit (-1 for every hit), ?3: the filter.
SELECT rowid, bm25(chunks_fts) AS rank
FROM chunks_fts
WHERE chunks_fts MATCH ?1 AND row_passes(?3, rowid)
ORDER BY rank, rowid
LIMIT ?2 + 0
