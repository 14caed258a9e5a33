-- The names of the sections a chunk opens, one a line, under its row number.
-- ?1: the chunk's row, ?2: the names.
INSERT OR REPLACE INTO sections_fts (rowid, text) VALUES (?1, ?2)
