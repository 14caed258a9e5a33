-- Every chunk of a source.
-- ?1: the source's row.
DELETE FROM chunks WHERE source_id = ?1
