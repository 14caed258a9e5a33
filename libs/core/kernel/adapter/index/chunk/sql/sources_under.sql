-- The sources at a path and under it as a folder, in path order: the path
-- itself, then the range from the path and "/" up to the path and "0" (the
-- character after "/"), each one range of the (vault, path) index.
-- ?1: the vault's row, ?2: the path, ?3: the path and "/", ?4: the path
-- and "0".
SELECT id, path FROM sources WHERE vault_id = ?1 AND path = ?2
UNION ALL
SELECT id, path FROM sources WHERE vault_id = ?1 AND path >= ?3 AND path < ?4
ORDER BY path
