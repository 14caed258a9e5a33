-- Chunks that open sections whose names match the words, best first with
-- ties by chunk, each with its own range, offset 0 and score 0, so that they
-- read back like the hits in chunk texts. Ranked, marked and read as in
-- lexical.
-- ?1: the FTS5 expression, ?2: the vault's identifier, ?3: the kinds (a JSON
-- array, "[]" for any), ?4: the path prefix in NFC, ?5: the same in NFD (''
-- passes every path), ?6: the window.
SELECT
  coalesce(
    c.vault_id = (SELECT id FROM vaults WHERE identifier = ?2)
    -- One prefix, as a list of one ('' passes every path).
    AND {{source_filter(json_array(?4), json_array(?5), ?3)}},
    0),
  c.id,
  s.path,
  s.kind,
  coalesce(s.producer, ''),
  coalesce(s.content_hash, ''),
  c.start,
  c.length,
  coalesce(c.location, ''),
  0,
  0
FROM (
  SELECT rowid AS id, bm25(sections_fts) AS rank
  FROM sections_fts
  WHERE sections_fts MATCH ?1
  ORDER BY rank, id
  LIMIT ?6 + 0
) r
LEFT JOIN chunks c ON c.id = r.id
LEFT JOIN sources s ON s.id = c.source_id
