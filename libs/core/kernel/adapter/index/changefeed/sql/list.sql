-- The entries of the given events numbered above ?3 and at most ?4, in
-- order. A removal keeps the path it was stored with (its source number may
-- belong to another source by now); other entries take their source's path
-- now, or the stored one when the source is gone. The note types are the
-- keys of note_types numbered above ?3, in the object's order, as a JSON
-- array.
-- ?1: the vault's identifier, ?2: the events (a JSON array), ?3: since,
-- ?4: up to, ?5: the most entries to give.
SELECT
  (SELECT json_group_array(t.key ORDER BY t.id) FROM json_each(c.note_types) t WHERE t.value > ?3),
  c.source_id,
  CASE WHEN c.event = 'file.removed' THEN c.path ELSE coalesce(s.path, c.path) END,
  c.event,
  c.seq
FROM file_changes c
JOIN vaults v ON v.id = c.vault_id
LEFT JOIN sources s ON s.id = c.source_id AND s.vault_id = c.vault_id
WHERE v.identifier = ?1
  AND c.seq > ?3 AND c.seq <= ?4
  AND c.event IN (SELECT value FROM json_each(?2))
ORDER BY c.seq
LIMIT ?5
