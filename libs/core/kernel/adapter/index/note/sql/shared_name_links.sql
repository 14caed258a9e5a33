-- The name links of a vault's notes whose folded name several notes of the
-- vault share: the only links whose choice may be a guess. By source path
-- and position.
-- ?1, ?2: the vault's row.
SELECT s.path, l.scheme, l.target, l.role, l.type, l.why, l.label, l.marker
FROM links l
JOIN notes n ON n.source_id = l.note_id
JOIN sources s ON s.id = l.note_id
WHERE n.vault_id = ?1 AND l.scheme = 'name'
  AND l.folded_name IN (SELECT folded_name FROM notes WHERE vault_id = ?2 GROUP BY folded_name HAVING count(*) > 1)
ORDER BY s.path, l.position
