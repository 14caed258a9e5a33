-- Every chunk as the memory holds it: its vault, source, range, parent and
-- place.
SELECT id, vault_id, source_id, start, length, parent_id, location FROM chunks
