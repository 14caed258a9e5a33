-- Sources of a kind that no small chunk belongs to, by path. A source with
-- a recipe and no content hash is a file without text: nothing to cut.
-- ?1: the vault's row, ?2: the kind, ?3: the path to list after ("" lists
-- from the start), ?4: the limit.
SELECT s.path
FROM sources s
WHERE s.vault_id = ?1
  AND s.kind = ?2
  AND NOT (s.recipe IS NOT NULL AND s.content_hash IS NULL)
  AND s.path > ?3
  AND NOT EXISTS (SELECT 1 FROM chunks c WHERE c.source_id = s.id AND c.parent_id IS NOT NULL)
ORDER BY s.path
LIMIT ?4
