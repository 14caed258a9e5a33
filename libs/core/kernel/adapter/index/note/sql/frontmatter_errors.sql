-- The notes of a vault whose frontmatter could not be read, with why, by path.
-- ?1: the vault's row.
SELECT s.path, n.frontmatter_error
FROM notes n
JOIN sources s ON s.id = n.source_id
WHERE n.vault_id = ?1 AND n.frontmatter_error IS NOT NULL
ORDER BY s.path
