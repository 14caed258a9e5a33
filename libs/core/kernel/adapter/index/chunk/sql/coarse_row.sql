-- The coarse row of one chunk: the vault it carries and its bits.
-- ?1: the chunk's row.
SELECT vault_id, coarse FROM chunks_vec WHERE chunk_id = ?1
