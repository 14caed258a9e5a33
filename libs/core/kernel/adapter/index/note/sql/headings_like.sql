-- The headings of a vault's notes whose words match a phrase, with their
-- notes' paths, in path order.
-- ?1: the FTS5 phrase, ?2: the vault's row.
SELECT s.path, h.text
FROM headings_fts f
JOIN headings h ON h.id = f.rowid
JOIN notes n ON n.source_id = h.note_id
JOIN sources s ON s.id = n.source_id
WHERE headings_fts MATCH ?1 AND n.vault_id = ?2
ORDER BY s.path
