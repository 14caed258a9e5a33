-- The heading names of a vault's notes; runs while the headings still exist.
-- ?1: the vault's row.
DELETE FROM headings_fts
WHERE rowid IN (SELECT h.id FROM headings h JOIN notes n ON n.source_id = h.note_id WHERE n.vault_id = ?1)
