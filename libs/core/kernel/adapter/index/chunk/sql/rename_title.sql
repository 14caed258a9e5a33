-- A moved note's new title for name search, found by its old path.
-- ?1: the vault's row, ?2: the old path, ?3: the title.
INSERT OR REPLACE INTO titles_fts (rowid, text)
SELECT s.id, ?3 FROM sources s JOIN notes n ON n.source_id = s.id
WHERE s.vault_id = ?1 AND s.path = ?2
