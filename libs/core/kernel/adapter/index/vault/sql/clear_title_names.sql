-- The titles of a vault's notes; runs while the notes still exist.
-- ?1: the vault's row.
DELETE FROM titles_fts WHERE rowid IN (SELECT source_id FROM notes WHERE vault_id = ?1)
