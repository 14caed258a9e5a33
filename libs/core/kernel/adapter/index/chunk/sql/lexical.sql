-- Chunks whose text matches the words, best first with ties by chunk, each
-- read with the large chunk that encloses it. The full-text table ranks
-- alone first: its best ?6 hits over the whole index (every hit for -1)
-- come out in order, each with whether it passes the vault, the kinds and
-- the path prefix (the first column, 1 or 0). The caller keeps the passing
-- ones up to its limit and stops there; when fewer pass, a window that gave
-- fewer than ?6 rows held every hit, so no count is needed to know whether
-- a wider one could find more. Every ranked hit gives a row (the joins are
-- outer), so that this holds even for a hit whose chunk is gone.
-- The rows come in the order of the ranked subquery, which is the outer
-- loop and yields its rows sorted; no outer ORDER BY, so that the rows
-- stream and the reader's stop at the limit spares joining the rest.
-- The window is bound as an expression: a bare parameter there would let
-- SQLite plan for its value and prepare the statement again at every run.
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
  coalesce(p.start, c.start),
  coalesce(p.length, c.length),
  coalesce(p.location, c.location, ''),
  c.start - coalesce(p.start, c.start),
  -r.rank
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
