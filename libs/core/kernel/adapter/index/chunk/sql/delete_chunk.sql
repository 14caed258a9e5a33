-- One chunk; its small chunks go with it.
-- ?1: the chunk's row.
DELETE FROM chunks WHERE id = ?1
