-- The coarse row of one chunk.
-- ?1: the chunk's row.
DELETE FROM chunks_vec WHERE chunk_id = ?1
