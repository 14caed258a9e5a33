-- The source at a path and every source under it as a folder, by path: the
-- path itself, then the range from the path and "/" up to the path and "0"
-- (the character after "/"), each one range of the (vault, path) index.
-- ?1: the vault's row, ?2: the path, ?3: the path and "/", ?4: the path
-- and "0".
SELECT path, kind, size, modified_at FROM sources WHERE vault_id = ?1 AND path = ?2
UNION ALL
SELECT path, kind, size, modified_at FROM sources WHERE vault_id = ?1 AND path >= ?3 AND path < ?4
ORDER BY path
