-- The note's title for name search, under its source row.
-- ?1: the note's source row, ?2: the title.
INSERT OR REPLACE INTO titles_fts (rowid, text) VALUES (?1, ?2)
