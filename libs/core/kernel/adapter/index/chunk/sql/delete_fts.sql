-- The words of chunks.
-- ?1: the chunks' rows (a JSON array).
-- One statement for them all: the full-text table writes out what it
-- gathered at every statement's savepoint, so a statement per row would
-- leave a segment of one deletion per row, which merging reads again and
-- again.
DELETE FROM chunks_fts WHERE rowid IN (SELECT value FROM json_each(?1))
