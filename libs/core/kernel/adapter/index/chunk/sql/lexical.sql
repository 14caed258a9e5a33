-- Chunks whose text matches the words, best first with ties by chunk, each
-- read with the large chunk that encloses it. The full-text table ranks
-- alone first: its best ?7 hits over the whole index (every hit for -1) are
-- then cut to the vault, the kinds and the path prefix, and to the limit.
-- The ranked hits come in order, so the cut stops at the limit; when fewer
-- survive, the caller counts the hits (ranked_hits) to tell whether a wider
-- window could find more.
-- Both limits are bound as expressions: a bare parameter there would let
-- SQLite plan for its value and prepare the statement again at every run.
-- CROSS JOIN keeps the ranked hits the outer loop: with statistics the
-- planner would rather walk every chunk of the vault.
-- ?1: the FTS5 expression, ?2: the vault's identifier, ?3: the kinds (a JSON
-- array, "[]" for any), ?4: the limit, ?5: the path prefix in NFC, ?6: the
-- same in NFD ('' passes every path), ?7: the window.
SELECT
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
  LIMIT ?7 + 0
) r
CROSS JOIN chunks c ON c.id = r.id
CROSS JOIN sources s ON s.id = c.source_id
LEFT JOIN chunks p ON p.id = c.parent_id
WHERE c.vault_id = (SELECT id FROM vaults WHERE identifier = ?2)
  AND (json_array_length(?3) = 0 OR s.kind IN (SELECT value FROM json_each(?3)))
  AND (substr(s.path, 1, length(?5)) = ?5 OR substr(s.path, 1, length(?6)) = ?6)
ORDER BY r.rank, r.id
LIMIT ?4 + 0
