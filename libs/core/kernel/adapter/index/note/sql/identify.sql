-- The source row of the note at exactly a path; a source that is no note
-- answers nothing.
-- ?1: the vault's row, ?2: the path.
SELECT s.id FROM sources s JOIN notes n ON n.source_id = s.id WHERE s.vault_id = ?1 AND s.path = ?2
