-- A new chunk row.
-- ?1: the source's row, ?2: the vault's row, ?3: start, ?4: length, ?5: the
-- parent (NULL for a large chunk), ?6: the location (NULL when empty),
-- ?7: the text hash.
INSERT INTO chunks (source_id, vault_id, start, length, parent_id, location, hash)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)
