-- Where one chunk's text lies, when the chunk belongs to the vault.
-- ?1: the chunk's row, ?2: the vault's row.
SELECT
  s.path,
  coalesce(s.producer, ''),
  coalesce(s.content_hash, ''),
  c.start,
  c.length,
  coalesce(c.location, ''),
  coalesce(c.parent_id, 0)
FROM chunks c
JOIN sources s ON s.id = c.source_id
WHERE c.id = ?1 AND c.vault_id = ?2
