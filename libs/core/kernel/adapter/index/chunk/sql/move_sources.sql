-- Moves the path and everything under it in one statement: the new path is
-- the target followed by what follows the old path. The cut counts bytes, so
-- a file name of any bytes keeps them.
-- ?1: the target, ?2: the old path's length in bytes plus one, ?3: the
-- vault's row, ?4: the old path, ?5: the old path and "/", ?6: the old path
-- and "0".
UPDATE sources
SET path = ?1 || CAST(substr(CAST(path AS BLOB), ?2) AS TEXT)
WHERE vault_id = ?3 AND (path = ?4 OR (path >= ?5 AND path < ?6))
