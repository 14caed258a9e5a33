-- A page of the stored frontmatter of a vault's notes, in path order.
-- ?1: the vault's row, ?2: the path to start after ('' for the first page),
-- ?3: the most notes.
SELECT n.source_id, s.path, n.frontmatter
FROM sources s
JOIN notes n ON n.source_id = s.id
WHERE s.vault_id = ?1 AND s.path > ?2
ORDER BY s.path
LIMIT ?3
