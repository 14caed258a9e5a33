-- What a source is already cut into: each chunk's row, its text hash and
-- whether it is a small chunk. In row order, so that rows of one text are
-- taken over in a fixed order.
-- ?1: the source's row.
SELECT id, hash, parent_id IS NOT NULL FROM chunks WHERE source_id = ?1 ORDER BY id
