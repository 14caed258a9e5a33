-- The coarse rows of every chunk of a source.
-- ?1: the source's row.
DELETE FROM chunks_vec WHERE chunk_id IN (SELECT id FROM chunks WHERE source_id = ?1)
