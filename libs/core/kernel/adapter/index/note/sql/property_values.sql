-- The value of one top-level key of every note of a vault whose stored
-- frontmatter is a JSON object holding it, in path order. The key is
-- compared as a whole, never read as a JSON path. A number comes as the
-- literal it was stored with (the path to it is SQLite's own), so that digits
-- beyond 64 bits or the range of a double are not lost on the way.
-- ?1: the vault's row, ?2: the key.
SELECT s.path, m.type,
       CASE WHEN m.type IN ('integer', 'real') THEN coalesce(n.frontmatter -> m.fullkey, m.value) ELSE m.value END
FROM notes n
JOIN sources s ON s.id = n.source_id
JOIN json_each(
  CASE WHEN json_valid(n.frontmatter) THEN
    CASE WHEN json_type(n.frontmatter) = 'object' THEN n.frontmatter END
  END) m
WHERE n.vault_id = ?1 AND n.frontmatter IS NOT NULL AND m.key = ?2
ORDER BY s.path
