-- The note at a path with its stored frontmatter (NULL when it has none).
-- ?1: the vault's row, ?2: the path.
SELECT n.source_id, n.frontmatter
FROM sources s
JOIN notes n ON n.source_id = s.id
WHERE s.vault_id = ?1 AND s.path = ?2
