-- Chunks matching a prepared expression under any of the path prefixes (in
-- either normalisation form; none limits none) and of the kinds (none limits
-- none), best first, ties by chunk, each with the large chunk that encloses
-- it. Ranked, marked and read as in lexical.
-- ?1: the FTS5 expression, ?2: the vault's identifier, ?3: the NFC prefixes,
-- ?4: the NFD prefixes, ?5: the kinds (JSON arrays), ?6: the window.
SELECT
  coalesce(
    c.vault_id = (SELECT id FROM vaults WHERE identifier = ?2)
    AND {{source_filter(?3, ?4, ?5)}},
    0),
  r.id,
  -r.rank,
  s.path,
  s.kind,
  coalesce(s.producer, ''),
  coalesce(s.content_hash, ''),
  coalesce(p.start, c.start),
  coalesce(p.length, c.length),
  coalesce(p.location, c.location, ''),
  c.start - coalesce(p.start, c.start)
FROM (
  SELECT rowid AS id, bm25(chunks_fts) AS rank
  FROM chunks_fts
  WHERE chunks_fts MATCH ?1
  ORDER BY rank, id
  LIMIT ?6 + 0
) r
LEFT JOIN chunks c ON c.id = r.id
LEFT JOIN sources s ON s.id = c.source_id
LEFT JOIN chunks p ON p.id = c.parent_id
