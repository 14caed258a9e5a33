-- Stores one numbered entry of a note the caller just added, from what it
-- knows: the entry save_change would store (the source's path, its note
-- type under the new number), without reading the rows back or patching
-- an empty history.
-- ?1: the vault's row, ?2: the source, ?3: the event, ?4: the new number,
-- ?5: the path, ?6: the note type.
INSERT INTO file_changes (vault_id, source_id, event, seq, change_time, path, note_types)
VALUES (?1, ?2, ?3, ?4, CAST(unixepoch('subsec') * 1000000000 AS INTEGER), ?5, json_object(?6, ?4))
ON CONFLICT (vault_id, source_id, event) DO UPDATE SET
  seq = excluded.seq,
  change_time = excluded.change_time,
  path = excluded.path,
  note_types = json_patch(file_changes.note_types, excluded.note_types)
