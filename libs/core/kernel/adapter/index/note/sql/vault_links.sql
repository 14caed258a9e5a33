-- Every link of a vault's notes, by source path and then in the order they
-- stand in their note, with the folded name each links by.
-- ?1: the vault's row.
SELECT s.path, l.scheme, l.target, l.role, l.type, l.why, l.label, l.marker, l.folded_name
FROM sources s
JOIN links l ON l.note_id = s.id
WHERE s.vault_id = ?1
ORDER BY s.path, l.position
