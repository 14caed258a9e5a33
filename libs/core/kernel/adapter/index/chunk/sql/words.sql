-- Chunks matching a prepared expression under any of the path prefixes (in
-- either normalisation form; none limits none) and of the kinds (none limits
-- none), best first, ties by chunk.
-- ?1: the FTS5 expression, ?2: the vault's row, ?3: the NFC prefixes,
-- ?4: the NFD prefixes, ?5: the kinds (JSON arrays), ?6: the limit.
SELECT chunks_fts.rowid, -bm25(chunks_fts) AS score
FROM chunks_fts
JOIN chunks c ON c.id = chunks_fts.rowid
JOIN sources s ON s.id = c.source_id
WHERE chunks_fts MATCH ?1
  AND c.vault_id = ?2
  AND (
    json_array_length(?3) = 0
    OR EXISTS (SELECT 1 FROM json_each(?3) p WHERE substr(s.path, 1, length(p.value)) = p.value)
    OR EXISTS (SELECT 1 FROM json_each(?4) p WHERE substr(s.path, 1, length(p.value)) = p.value)
  )
  AND (json_array_length(?5) = 0 OR s.kind IN (SELECT value FROM json_each(?5)))
ORDER BY score DESC, chunks_fts.rowid ASC
LIMIT ?6
