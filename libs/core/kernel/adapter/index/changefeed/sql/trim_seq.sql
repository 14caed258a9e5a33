-- Raises each feed's trimmed number to its newest entry of the event stored
-- longer ago than the age: a follower below it may have missed a removal
-- that is about to go.
-- ?1: the event, ?2: the age in nanoseconds.
UPDATE change_feeds
SET trimmed_seq = max(trimmed_seq, coalesce((
  SELECT max(c.seq)
  FROM file_changes c
  WHERE c.vault_id = change_feeds.vault_id
    AND c.event = ?1
    AND c.change_time < CAST(unixepoch('subsec') * 1000000000 AS INTEGER) - ?2
), 0))
