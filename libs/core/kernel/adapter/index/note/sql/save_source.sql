-- Inserts or updates the source row of a note and answers its row number
-- and whether a note row was there already. A note has no content hash, so
-- the file identity and the time of a content hash are always cleared.
-- ?1: the vault's row, ?2: the path, ?3: the size, ?4: the modification
-- time, ?5: the recipe (NULL when empty).
INSERT INTO sources (vault_id, path, kind, size, modified_at, content_hash, recipe, producer)
VALUES (?1, ?2, 'note', ?3, ?4, NULL, ?5, NULL)
ON CONFLICT (vault_id, path) DO UPDATE SET
  file_id = CASE
    WHEN excluded.content_hash = sources.content_hash
      AND excluded.size = sources.size
      AND excluded.modified_at = sources.modified_at
    THEN sources.file_id
  END,
  content_hash_time = CASE
    WHEN excluded.content_hash = sources.content_hash
      AND excluded.size = sources.size
      AND excluded.modified_at = sources.modified_at
    THEN sources.content_hash_time
  END,
  size = excluded.size,
  modified_at = excluded.modified_at,
  content_hash = excluded.content_hash,
  recipe = excluded.recipe,
  producer = excluded.producer
RETURNING id, EXISTS (SELECT 1 FROM notes WHERE notes.source_id = sources.id)
