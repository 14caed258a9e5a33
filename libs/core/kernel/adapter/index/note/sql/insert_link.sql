-- One link as the note writes it.
-- ?1: the note's source row, ?2: its place among the note's links, ?3: the
-- scheme, ?4: the target, ?5: the folded name it links by, ?6: the role,
-- ?7: the type, ?8: why, ?9: the label, ?10: the marker (the last four
-- NULL when empty).
INSERT INTO links (note_id, position, scheme, target, folded_name, role, type, why, label, marker)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)
