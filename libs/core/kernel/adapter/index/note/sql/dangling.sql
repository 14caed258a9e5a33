-- The name links of a vault's notes that no note of the vault answers to:
-- none at the target's path and none of its folded name (a note at the
-- target with ".md" has that folded name already). By source path and
-- position.
-- ?1: the vault's row.
SELECT s.path, l.scheme, l.target, l.role, l.type, l.why, l.label, l.marker
FROM links l
JOIN notes n ON n.source_id = l.note_id
JOIN sources s ON s.id = l.note_id
WHERE n.vault_id = ?1 AND l.scheme = 'name'
  AND NOT EXISTS (
    SELECT 1 FROM sources t JOIN notes tn ON tn.source_id = t.id WHERE t.vault_id = ?1 AND t.path = l.target)
  AND NOT EXISTS (SELECT 1 FROM notes tn WHERE tn.vault_id = ?1 AND tn.folded_name = l.folded_name)
ORDER BY s.path, l.position
