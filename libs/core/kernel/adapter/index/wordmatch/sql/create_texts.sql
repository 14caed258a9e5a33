CREATE VIRTUAL TABLE temp.texts USING fts5 (text)
