-- The words of a chunk under its row number; anything of an older row with
-- that number goes.
-- ?1: the chunk's row, ?2: its text.
INSERT OR REPLACE INTO chunks_fts (rowid, text) VALUES (?1, ?2)
