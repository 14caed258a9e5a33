-- How many chunk texts match the expression, counted up to ?2: whether a
-- window of ?2 - 1 held every hit. Nothing is ranked.
-- ?1: the FTS5 expression, ?2: the bound.
SELECT count(*) FROM (SELECT 1 FROM chunks_fts WHERE chunks_fts MATCH ?1 LIMIT ?2 + 0)
