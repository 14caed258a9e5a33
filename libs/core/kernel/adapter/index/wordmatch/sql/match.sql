SELECT rowid FROM texts WHERE texts MATCH ?
