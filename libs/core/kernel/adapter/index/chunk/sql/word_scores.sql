-- The scores of those of the given chunks that match an expression.
-- ?1: the FTS5 expression, ?2: the chunks' rows (a JSON array).
-- The unary plus keeps the rows from the full-text table's own lookup: by
-- rowid it would read the expression's whole match list once per row, so
-- the matches are read once and the rows kept by the IN list.
SELECT rowid, -bm25(chunks_fts)
FROM chunks_fts
WHERE chunks_fts MATCH ?1 AND +rowid IN (SELECT value FROM json_each(?2))
