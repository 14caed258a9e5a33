-- Keeps a text's vector under a recipe; an equal vector leaves the row
-- untouched.
-- ?1: the text hash (raw bytes), ?2: the recipe, ?3: the embedding.
INSERT INTO vectors (hash, recipe, embedding) VALUES (?1, ?2, ?3)
ON CONFLICT (hash, recipe) DO UPDATE SET embedding = excluded.embedding
WHERE embedding IS NOT excluded.embedding
