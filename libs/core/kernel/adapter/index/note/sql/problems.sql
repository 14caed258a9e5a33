-- Every stored parse problem of a vault's notes, by note path and then in
-- the order they were stored.
-- ?1: the vault's row.
SELECT s.path, p.detail
FROM problems p
JOIN notes n ON n.source_id = p.note_id
JOIN sources s ON s.id = p.note_id
WHERE n.vault_id = ?1
ORDER BY s.path, p.rowid
