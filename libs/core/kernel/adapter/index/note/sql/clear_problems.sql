-- ?1: the note's source row.
DELETE FROM problems WHERE note_id = ?1
