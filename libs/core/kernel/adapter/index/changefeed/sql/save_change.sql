-- Stores one numbered entry of a source, with the source's path now and its
-- note types: the given history patched with the source's current note type
-- and the extra type, both under the new number. A source that already has
-- an entry of this event moves it to the new number; types touched now take
-- the new number and the others keep theirs. A source without a row stores
-- nothing.
-- ?1: the vault's row, ?2: the source, ?3: the event, ?4: the new number,
-- ?5: the history (a JSON object), ?6: the extra note type ('' for none).
INSERT INTO file_changes (vault_id, source_id, event, seq, change_time, path, note_types)
SELECT
  s.vault_id,
  s.id,
  ?3,
  ?4,
  CAST(unixepoch('subsec') * 1000000000 AS INTEGER),
  s.path,
  json_patch(
    json_patch(?5, CASE WHEN n.type IS NULL THEN '{}' ELSE json_object(n.type, ?4) END),
    CASE WHEN ?6 = '' THEN '{}' ELSE json_object(?6, ?4) END)
FROM sources s
LEFT JOIN notes n ON n.source_id = s.id
WHERE s.id = ?2 AND s.vault_id = ?1
ON CONFLICT (vault_id, source_id, event) DO UPDATE SET
  seq = excluded.seq,
  change_time = excluded.change_time,
  path = excluded.path,
  note_types = json_patch(file_changes.note_types, excluded.note_types)
