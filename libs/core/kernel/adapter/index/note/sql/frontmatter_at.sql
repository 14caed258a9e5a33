-- The stored frontmatter of the note at a path (NULL when it has none).
-- ?1: the vault's row, ?2: the path.
SELECT n.frontmatter FROM notes n JOIN sources s ON s.id = n.source_id WHERE s.vault_id = ?1 AND s.path = ?2
