-- The source of one chunk.
-- ?1: the chunk's row.
SELECT source_id FROM chunks WHERE id = ?1
