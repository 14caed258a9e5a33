-- What property_values answers, for a key without a double quote: the key is
-- reached as one quoted label of a JSON path, so that each note's
-- frontmatter is looked into at that key alone rather than walked member by
-- member. The frontmatter holds each key once.
-- ?1: the vault's row, ?2: the path '$."<key>"'.
SELECT s.path, json_type(n.frontmatter, ?2),
       CASE WHEN json_type(n.frontmatter, ?2) IN ('text', 'true', 'false', 'null') THEN n.frontmatter ->> ?2
            ELSE n.frontmatter -> ?2 END
FROM notes n
JOIN sources s ON s.id = n.source_id
WHERE n.vault_id = ?1 AND n.frontmatter IS NOT NULL
  AND json_type(
    CASE WHEN json_valid(n.frontmatter) THEN
      CASE WHEN json_type(n.frontmatter) = 'object' THEN n.frontmatter END
    END, ?2) IS NOT NULL
ORDER BY s.path
