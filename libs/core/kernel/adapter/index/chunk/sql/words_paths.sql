-- Chunks matching a prepared expression in the sources at exactly the given
-- paths, best first, ties by chunk. Ranked and cut as in lexical.
-- ?1: the FTS5 expression, ?2: the vault's identifier, ?3: the paths (a JSON
-- array), ?4: the limit, ?5: the window.
SELECT r.id, -r.rank
FROM (
  SELECT rowid AS id, bm25(chunks_fts) AS rank
  FROM chunks_fts
  WHERE chunks_fts MATCH ?1
  ORDER BY rank, id
  LIMIT ?5 + 0
) r
CROSS JOIN chunks c ON c.id = r.id
CROSS JOIN sources s ON s.id = c.source_id
WHERE c.vault_id = (SELECT id FROM vaults WHERE identifier = ?2)
  AND s.path IN (SELECT value FROM json_each(?3))
ORDER BY r.rank, r.id
LIMIT ?4 + 0
