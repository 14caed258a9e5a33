-- Small chunks of a vault, long enough to carry a vector, that are not done
-- under the recipe (no vector for their text, or no coarse row of their
-- own), after the cursor: newest sources first, then source row descending,
-- then chunk row ascending.
-- ?1: the vault's row, ?2: the minimum length, ?3: the recipe, ?4: the
-- cursor's time, ?5: its source row, ?6: its chunk row, ?7: the limit.
SELECT
  c.id,
  s.path,
  coalesce(s.producer, ''),
  coalesce(s.content_hash, ''),
  c.start,
  c.length,
  coalesce(c.location, ''),
  coalesce(c.parent_id, 0),
  c.hash,
  s.modified_at,
  s.id
FROM sources s
JOIN chunks c ON c.source_id = s.id
WHERE s.vault_id = ?1
  AND c.parent_id IS NOT NULL
  AND c.length >= ?2
  AND (
    s.modified_at < ?4
    OR (s.modified_at = ?4 AND (s.id < ?5 OR (s.id = ?5 AND c.id > ?6)))
  )
  AND NOT (
    EXISTS (SELECT 1 FROM vectors v WHERE v.hash = unhex(c.hash) AND v.recipe = ?3)
    AND EXISTS (SELECT 1 FROM chunks_vec cv WHERE cv.chunk_id = c.id)
  )
ORDER BY s.modified_at DESC, s.id DESC, c.id ASC
LIMIT ?7
