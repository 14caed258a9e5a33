-- Inserts the source row of a note at a path that holds no source; its row
-- number is the insert's. Cheaper than save_source, whose answer needs the
-- upsert and its returned row.
-- ?1: the vault's row, ?2: the path, ?3: the size, ?4: the modification
-- time, ?5: the recipe (NULL when empty).
INSERT INTO sources (vault_id, path, kind, size, modified_at, recipe)
VALUES (?1, ?2, 'note', ?3, ?4, ?5)
