-- The source's path when the entry was stored, so that a removal still
-- names the file it removed.
ALTER TABLE file_changes ADD COLUMN path TEXT NOT NULL DEFAULT '';
