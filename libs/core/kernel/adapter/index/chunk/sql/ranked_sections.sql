-- As ranked_hits, over the section names.
-- ?1: the FTS5 expression, ?2: the bound.
SELECT count(*) FROM (SELECT 1 FROM sections_fts WHERE sections_fts MATCH ?1 LIMIT ?2 + 0)
