-- In the main database of the matcher's own connection, which lives in
-- memory; the temporary one may be written to a file.
CREATE VIRTUAL TABLE texts USING fts5 (text)
