INSERT INTO temp.texts (rowid, text) VALUES (?, ?)
