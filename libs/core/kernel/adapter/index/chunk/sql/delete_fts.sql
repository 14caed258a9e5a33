-- The words of one chunk.
-- ?1: the chunk's row.
DELETE FROM chunks_fts WHERE rowid = ?1
