-- A chunk whose text is unchanged takes its place in the new cut.
-- ?1: the chunk's row, ?2: start, ?3: length, ?4: the parent (NULL for a
-- large chunk), ?5: the location (NULL when empty).
UPDATE chunks SET start = ?2, length = ?3, parent_id = ?4, location = ?5 WHERE id = ?1
