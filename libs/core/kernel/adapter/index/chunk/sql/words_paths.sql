-- Chunks matching a prepared expression in the sources at exactly the given
-- paths, best first, ties by chunk.
-- ?1: the FTS5 expression, ?2: the vault's row, ?3: the paths (a JSON
-- array), ?4: the limit.
SELECT chunks_fts.rowid, -bm25(chunks_fts) AS score
FROM chunks_fts
JOIN chunks c ON c.id = chunks_fts.rowid
JOIN sources s ON s.id = c.source_id
WHERE chunks_fts MATCH ?1
  AND c.vault_id = ?2
  AND s.path IN (SELECT value FROM json_each(?3))
ORDER BY score DESC, chunks_fts.rowid ASC
LIMIT ?4
