-- ?1: the note's source row, ?2: the line, ?3: the level, ?4: the text.
INSERT INTO headings (note_id, line, level, text) VALUES (?1, ?2, ?3, ?4)
