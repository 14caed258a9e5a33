-- ?1: the note's source row.
DELETE FROM headings WHERE note_id = ?1
