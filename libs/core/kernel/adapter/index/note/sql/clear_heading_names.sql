-- The heading names of a note; runs while its headings still exist, since
-- their rows are found by heading.
-- ?1: the note's source row.
DELETE FROM headings_fts WHERE rowid IN (SELECT id FROM headings WHERE note_id = ?1)
