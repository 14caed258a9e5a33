-- One chunk as the memory holds it (see coarse_chunks).
-- ?1: the chunk's row.
SELECT vault_id, source_id, start, length, parent_id, location FROM chunks WHERE id = ?1
