-- The vectors of the small chunks of every source of one kind, with their
-- sources' paths: the sources come from their index by kind, as a listing
-- of that kind reads them, rather than looked up path by path.
-- ?1: the vault's row, ?2: the kind, ?3: the recipe, ?4: the limit.
SELECT s.path, c.id, v.embedding
FROM sources s INDEXED BY sources_by_fingerprint
CROSS JOIN chunks c ON c.source_id = s.id
CROSS JOIN vectors v ON v.hash = unhex(c.hash) AND v.recipe = ?3
WHERE s.vault_id = ?1
  AND s.kind = ?2
  AND c.parent_id IS NOT NULL
-- A bound limit alone would have the statement planned anew at each run.
LIMIT ?4 + 0
