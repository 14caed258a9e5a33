-- The coarse rows of a vault's chunks, by the vault they carry.
-- ?1: the vault's row.
DELETE FROM chunks_vec WHERE vault_id = ?1
