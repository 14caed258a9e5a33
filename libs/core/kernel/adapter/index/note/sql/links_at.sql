-- The links written in the notes at several paths, by path and then in the
-- order they stand in their note.
-- ?1: the vault's row, ?2: the paths (a JSON array).
SELECT s.path, l.scheme, l.target, l.role, l.type, l.why, l.label, l.marker
FROM sources s
JOIN links l ON l.note_id = s.id
WHERE s.vault_id = ?1 AND s.path IN (SELECT value FROM json_each(?2))
ORDER BY s.path, l.position
