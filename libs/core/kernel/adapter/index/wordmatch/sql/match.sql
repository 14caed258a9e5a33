SELECT rowid FROM temp.texts WHERE texts MATCH ?
