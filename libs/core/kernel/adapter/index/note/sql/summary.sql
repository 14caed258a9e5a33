-- How many notes a vault has, and how many headings those notes have.
-- ?1, ?2: the vault's row.
SELECT
  (SELECT count(*) FROM notes WHERE vault_id = ?1),
  (SELECT count(*) FROM headings h JOIN notes n ON n.source_id = h.note_id WHERE n.vault_id = ?2)
