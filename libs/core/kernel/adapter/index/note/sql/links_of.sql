-- The links a note writes, in the order they stand in it.
-- ?1: the note's source row.
SELECT scheme, target, role, coalesce(type, ''), coalesce(why, ''), coalesce(label, ''), coalesce(marker, '')
FROM links
WHERE note_id = ?1
ORDER BY position
