-- Each listed chunk of the vault, in list order, with the large chunk that
-- encloses it (or itself, when none does). A chunk of no vault's row or of
-- another vault is left out.
-- ?1: the chunks' rows (a JSON array), ?2: the vault's row.
SELECT
  j.key,
  s.path,
  s.kind,
  coalesce(s.producer, ''),
  coalesce(s.content_hash, ''),
  coalesce(p.start, c.start),
  coalesce(p.length, c.length),
  coalesce(p.location, c.location, ''),
  c.start - coalesce(p.start, c.start)
FROM json_each(?1) j
CROSS JOIN chunks c ON c.id = j.value AND c.vault_id = ?2
JOIN sources s ON s.id = c.source_id
LEFT JOIN chunks p ON p.id = c.parent_id
ORDER BY j.key
