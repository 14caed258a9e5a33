-- Note titles and headings that match an FTS5 expression, with every
-- matched run between the two marks: every title match first, then the
-- heading matches, each part by bm25 (lower is better; ties by row). Within
-- a note only its best headings count, before the limit, so one note with
-- many matching headings cannot crowd out the others. Headings are ranked
-- on their row alone and marked only once kept: a short prefix matches tens
-- of thousands of them.
-- plain is the name as the full-text table holds it, without marks.
-- ?1, ?6: the open mark, ?2, ?7: the close mark, ?3, ?8: the expression,
-- ?4, ?9: the vault's row, ?5, ?11: the limit, ?10: the headings a note.
SELECT is_heading, path, title, type, line, marked, plain FROM (
  SELECT * FROM (
    SELECT 0 AS is_heading, s.path AS path, n.title AS title, n.type AS type, -1 AS line,
           highlight(titles_fts, 0, ?1, ?2) AS marked, titles_fts.text AS plain, bm25(titles_fts) AS score,
           titles_fts.rowid AS tie
    FROM titles_fts
    JOIN notes n ON n.source_id = titles_fts.rowid
    JOIN sources s ON s.id = n.source_id
    WHERE titles_fts MATCH ?3 AND n.vault_id = ?4
    ORDER BY score, tie
    LIMIT ?5
  )
  UNION ALL
  SELECT 1, s.path, n.title, n.type, h.line,
         (SELECT highlight(headings_fts, 0, ?6, ?7) FROM headings_fts WHERE headings_fts MATCH ?8 AND rowid = best.id),
         (SELECT text FROM headings_fts WHERE rowid = best.id), best.score, best.id
  FROM (
    SELECT id, score FROM (
      SELECT hit.*, ROW_NUMBER() OVER (PARTITION BY hit.note ORDER BY hit.score, hit.id) AS place
      FROM (
        SELECT headings_fts.rowid AS id, bm25(headings_fts) AS score, h.note_id AS note
        FROM headings_fts
        JOIN headings h ON h.id = headings_fts.rowid
        JOIN notes n ON n.source_id = h.note_id
        WHERE headings_fts MATCH ?8 AND n.vault_id = ?9
      ) AS hit
    )
    WHERE place <= ?10
    ORDER BY score, id
    LIMIT ?11
  ) AS best
  JOIN headings h ON h.id = best.id
  JOIN notes n ON n.source_id = h.note_id
  JOIN sources s ON s.id = n.source_id
)
ORDER BY is_heading, score, tie
LIMIT ?11
