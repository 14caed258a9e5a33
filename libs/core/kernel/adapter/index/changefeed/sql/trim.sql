-- Deletes the entries of the event stored longer ago than the age.
-- ?1: the event, ?2: the age in nanoseconds.
DELETE FROM file_changes
WHERE event = ?1
  AND change_time < CAST(unixepoch('subsec') * 1000000000 AS INTEGER) - ?2
