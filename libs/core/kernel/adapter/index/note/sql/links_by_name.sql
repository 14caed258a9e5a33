-- The links of a vault's notes whose last target segment folds to a name,
-- as written, by source path and position.
-- ?1: the folded name, ?2: the vault's row.
SELECT s.path, l.scheme, l.target, l.role, l.type, l.why, l.label, l.marker
FROM links l
JOIN notes n ON n.source_id = l.note_id
JOIN sources s ON s.id = l.note_id
WHERE l.folded_name = ?1 AND n.vault_id = ?2
ORDER BY s.path, l.position
