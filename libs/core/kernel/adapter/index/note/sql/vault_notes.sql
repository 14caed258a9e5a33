-- Every note of a vault in path order: path, folded name, title, type,
-- identifier (empty text when none) and the stored frontmatter.
-- ?1: the vault's row.
SELECT s.path, n.folded_name, n.title, n.type, coalesce(n.identifier, ''), n.frontmatter
FROM sources s
JOIN notes n ON n.source_id = s.id
WHERE s.vault_id = ?1 AND s.kind = 'note'
ORDER BY s.path
