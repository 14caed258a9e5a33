-- ?1: the note's source row, ?2: the problem.
INSERT INTO problems (note_id, detail) VALUES (?1, ?2)
