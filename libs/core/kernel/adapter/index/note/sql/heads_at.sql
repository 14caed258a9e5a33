-- The type and stored frontmatter of the notes at the paths.
-- ?1: the vault's row, ?2: the paths as a JSON array.
SELECT s.path, n.type, n.frontmatter
FROM (SELECT DISTINCT value AS path FROM json_each(?2)) p
JOIN sources s ON s.vault_id = ?1 AND s.path = p.path
JOIN notes n ON n.source_id = s.id
