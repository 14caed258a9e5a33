DELETE FROM search_floors WHERE vault = ? AND recipe = ?
