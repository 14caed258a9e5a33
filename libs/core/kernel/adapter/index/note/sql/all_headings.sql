-- Every heading of a vault's notes with its note's path, in path order.
-- ?1: the vault's row.
SELECT s.path, h.text
FROM notes n
JOIN sources s ON s.id = n.source_id
JOIN headings h ON h.note_id = n.source_id
WHERE n.vault_id = ?1
ORDER BY s.path
