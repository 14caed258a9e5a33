-- The database's size, and the pages of the vector tables and their
-- indexes (names beginning with "vectors" or "chunks_vec").
SELECT
  (SELECT page_count FROM pragma_page_count()) * (SELECT page_size FROM pragma_page_size()),
  coalesce((
    SELECT sum(pgsize) FROM dbstat
    WHERE substr(name, 1, 7) = 'vectors' OR substr(name, 1, 10) = 'chunks_vec'
  ), 0)
