-- The links of a vault's notes that could point at one note: by its
-- identifier and by its folded name. Each branch is one index lookup; they
-- are kept apart and interleave by source path and position.
-- ?1: the identifier, ?2, ?4: the vault's row, ?3: the folded name.
SELECT path, scheme, target, role, type, why, label, marker
FROM (
  SELECT s.path, l.position, l.scheme, l.target, l.role, l.type, l.why, l.label, l.marker
  FROM links l
  JOIN notes n ON n.source_id = l.note_id
  JOIN sources s ON s.id = l.note_id
  WHERE l.scheme = 'note' AND l.target = ?1 AND n.vault_id = ?2
  UNION ALL
  SELECT s.path, l.position, l.scheme, l.target, l.role, l.type, l.why, l.label, l.marker
  FROM links l
  JOIN notes n ON n.source_id = l.note_id
  JOIN sources s ON s.id = l.note_id
  WHERE l.scheme = 'name' AND l.folded_name = ?3 AND n.vault_id = ?4
)
ORDER BY path, position
