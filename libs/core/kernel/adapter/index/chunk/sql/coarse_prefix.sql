-- The chunks under a path prefix whose coarse bits lie nearest the query's,
-- every chunk under the prefix compared, ties by chunk. The sources are two
-- ranges of the (vault, path) index, one per normalisation form of the
-- prefix, each from the prefix up to the least value above every text that
-- starts with it.
-- ?1: the query bits, ?2: the vault's row, ?3: the prefix in NFC, ?4: the
-- limit, ?5: the NFC upper bound, ?6: the prefix in NFD, ?7: the NFD upper
-- bound.
WITH under AS (
  SELECT id FROM sources
  WHERE vault_id = ?2 AND path >= ?3 AND path < ?5 AND substr(path, 1, length(?3)) = ?3
  UNION
  SELECT id FROM sources
  WHERE vault_id = ?2 AND path >= ?6 AND path < ?7 AND substr(path, 1, length(?6)) = ?6
)
SELECT v.chunk_id
FROM under u
JOIN chunks c ON c.source_id = u.id
JOIN chunks_vec v ON v.chunk_id = c.id
ORDER BY vec_distance_hamming(v.coarse, vec_bit(?1)), v.chunk_id
LIMIT ?4
