-- The words of every chunk of a source.
-- ?1: the source's row.
DELETE FROM chunks_fts WHERE rowid IN (SELECT id FROM chunks WHERE source_id = ?1)
