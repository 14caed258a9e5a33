-- Inserts or updates the source at a path and answers its row number. The
-- kind is written only when the row is made. The file identity and the time
-- of the content hash stay only while hash, size and time are all unchanged;
-- a NULL hash never compares equal, so a save without one clears them.
-- ?1: the vault's row, ?2: the path, ?3: the kind, ?4: the size, ?5: the
-- modification time, ?6: the content hash, ?7: the recipe, ?8: the producer
-- (each of the last three NULL when empty).
INSERT INTO sources (vault_id, path, kind, size, modified_at, content_hash, recipe, producer)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)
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
RETURNING id
