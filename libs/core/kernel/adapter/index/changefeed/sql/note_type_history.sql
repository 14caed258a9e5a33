-- Every note type that the source's entries other than removals recorded,
-- each with the largest number recorded for it, as one JSON object.
-- ?1: the vault's row, ?2: the source.
SELECT json_group_object(type, seq)
FROM (
  SELECT t.key AS type, max(t.value) AS seq
  FROM file_changes c, json_each(c.note_types) t
  WHERE c.vault_id = ?1 AND c.source_id = ?2 AND c.event <> 'file.removed'
  GROUP BY t.key
)
