-- What the note at exactly a path is called: its title, and the value of
-- the "title" key of its stored frontmatter (NULL when there is none).
-- ?1: the vault's row, ?2: the path.
SELECT n.title, json_extract(n.frontmatter, '$.title')
FROM notes n
JOIN sources s ON s.id = n.source_id
WHERE s.vault_id = ?1 AND s.path = ?2
