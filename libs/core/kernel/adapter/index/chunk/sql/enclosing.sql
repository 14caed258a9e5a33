-- A chunk of the vault with the large chunk that encloses it (or itself,
-- when none does).
-- ?1: the chunk's row, ?2: the vault's row.
SELECT
  s.path,
  s.kind,
  coalesce(s.producer, ''),
  coalesce(s.content_hash, ''),
  coalesce(p.start, c.start),
  coalesce(p.length, c.length),
  coalesce(p.location, c.location, ''),
  c.start - coalesce(p.start, c.start)
FROM chunks c
JOIN sources s ON s.id = c.source_id
LEFT JOIN chunks p ON p.id = c.parent_id
WHERE c.id = ?1 AND c.vault_id = ?2
