-- The section names of a vault's chunks; runs while the chunks still exist.
-- ?1: the vault's row.
DELETE FROM sections_fts WHERE rowid IN (SELECT id FROM chunks WHERE vault_id = ?1)
