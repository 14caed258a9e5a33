-- The coarse row of a chunk, in the chunk's own vault; a chunk that no
-- longer exists gets none. vec_bit marks the blob as one bit per dimension.
-- ?1: the chunk's row, ?2: the coarse bits.
INSERT INTO chunks_vec (chunk_id, vault_id, coarse)
SELECT id, vault_id, vec_bit(?2) FROM chunks WHERE id = ?1
