-- The headings of the note at a path, in line order.
-- ?1: the vault's row, ?2: the path.
SELECT h.line, h.level, h.text
FROM sources s
JOIN headings h ON h.note_id = s.id
WHERE s.vault_id = ?1 AND s.path = ?2
ORDER BY h.line
