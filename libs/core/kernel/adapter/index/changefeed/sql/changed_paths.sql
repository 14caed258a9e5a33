-- The distinct files (path and note type) of the entries numbered above ?2
-- and at most ?3, every event: one pair for each note type numbered above
-- ?2, and one with an empty type for an entry without such a type. Paths are
-- chosen as the list of changes chooses them.
-- ?1: the vault's identifier, ?2: since, ?3: up to.
SELECT DISTINCT e.path, coalesce(t.key, '')
FROM (
  SELECT
    CASE WHEN c.event = 'file.removed' THEN c.path ELSE coalesce(s.path, c.path) END AS path,
    c.note_types
  FROM file_changes c
  JOIN vaults v ON v.id = c.vault_id
  LEFT JOIN sources s ON s.id = c.source_id AND s.vault_id = c.vault_id
  WHERE v.identifier = ?1 AND c.seq > ?2 AND c.seq <= ?3
) e
LEFT JOIN json_each(e.note_types) t ON t.value > ?2
