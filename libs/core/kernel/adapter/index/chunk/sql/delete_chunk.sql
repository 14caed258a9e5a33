-- Chunks; their small chunks go with them.
-- ?1: the chunks' rows (a JSON array).
DELETE FROM chunks WHERE id IN (SELECT value FROM json_each(?1))
