-- Every coarse row: the chunk, the vault it carries and its bits.
SELECT chunk_id, vault_id, coarse FROM chunks_vec
