-- The two ways a link can arrive at the note at exactly a path: its
-- identifier (empty text when it has none) and its folded name.
-- ?1: the vault's row, ?2: the path.
SELECT coalesce(n.identifier, ''), n.folded_name
FROM sources s
JOIN notes n ON n.source_id = s.id
WHERE s.vault_id = ?1 AND s.path = ?2
