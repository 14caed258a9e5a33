-- The links of a vault's notes that could point at any of several notes:
-- by one of their identifiers and by one of their folded names, kept apart,
-- by source path and position.
-- ?1: the identifiers, ?3: the folded names (JSON arrays), ?2, ?4: the
-- vault's row.
SELECT path, scheme, target, role, type, why, label, marker
FROM (
  SELECT s.path, l.position, l.scheme, l.target, l.role, l.type, l.why, l.label, l.marker
  FROM links l
  JOIN notes n ON n.source_id = l.note_id
  JOIN sources s ON s.id = l.note_id
  WHERE l.scheme = 'note' AND l.target IN (SELECT value FROM json_each(?1)) AND n.vault_id = ?2
  UNION ALL
  SELECT s.path, l.position, l.scheme, l.target, l.role, l.type, l.why, l.label, l.marker
  FROM links l
  JOIN notes n ON n.source_id = l.note_id
  JOIN sources s ON s.id = l.note_id
  WHERE l.scheme = 'name' AND l.folded_name IN (SELECT value FROM json_each(?3)) AND n.vault_id = ?4
)
ORDER BY path, position
