-- Each entry keeps the note types its source had, each with the number of
-- the newest entry of that event that concerned it.
ALTER TABLE file_changes ADD COLUMN note_types TEXT NOT NULL DEFAULT '{}';

-- Entries from before: a note's entry gets the note's type now, under the
-- entry's own number.
UPDATE file_changes
SET note_types = (
  SELECT json_object(n.type, file_changes.seq)
  FROM notes n
  WHERE n.source_id = file_changes.source_id AND n.vault_id = file_changes.vault_id
)
WHERE event <> 'file.removed'
  AND EXISTS (
    SELECT 1 FROM notes n WHERE n.source_id = file_changes.source_id AND n.vault_id = file_changes.vault_id
  );

-- Removals from before carry no types, so a follower that missed one must
-- read everything again: each feed's trimmed number rises to its newest
-- removal.
UPDATE change_feeds
SET trimmed_seq = max(trimmed_seq, coalesce((
  SELECT max(c.seq) FROM file_changes c WHERE c.vault_id = change_feeds.vault_id AND c.event = 'file.removed'
), 0));
