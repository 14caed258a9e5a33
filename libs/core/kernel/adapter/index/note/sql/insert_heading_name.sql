-- A heading's text for name search, under its heading's row.
-- ?1: the heading's row, ?2: the text.
INSERT INTO headings_fts (rowid, text) VALUES (?1, ?2)
