-- ?1: the note's source row.
DELETE FROM links WHERE note_id = ?1
