-- The k chunks of a vault whose coarse bits lie nearest the query's by
-- Hamming distance, the vault filter inside the k-nearest search.
-- ?1: the query bits, ?2: the vault's row, ?3: k (at most 4096).
SELECT chunk_id, distance
FROM chunks_vec
WHERE coarse MATCH vec_bit(?1) AND k = ?3 AND vault_id = ?2
