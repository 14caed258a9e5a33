-- The source of every chunk, by chunk.
SELECT id, source_id FROM chunks ORDER BY id
