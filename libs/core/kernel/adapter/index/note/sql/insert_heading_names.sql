-- Every heading of a note for name search, each under its heading's row.
-- ?1: the note's source row.
INSERT INTO headings_fts (rowid, text) SELECT id, text FROM headings WHERE note_id = ?1
