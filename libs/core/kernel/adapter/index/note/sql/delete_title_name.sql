-- ?1: the note's source row.
DELETE FROM titles_fts WHERE rowid = ?1
