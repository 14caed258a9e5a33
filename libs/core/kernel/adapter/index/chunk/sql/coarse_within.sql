-- The chunks of a vault whose coarse bits lie within a Hamming distance of
-- the query's, at most k of them, the nearest first.
-- ?1: the query bits, ?2: the vault's row, ?3: k (at most 4096), ?4: the
-- greatest distance.
SELECT chunk_id, distance
FROM chunks_vec
WHERE coarse MATCH vec_bit(?1) AND k = ?3 AND vault_id = ?2 AND distance <= ?4
