-- What count_documents_of_kinds counts when neither a path prefix nor a
-- page's start limits it: the sources of the vault of the kinds, at most
-- the limit, from the index of sources by kind with no test of their paths.
-- ?1: the vault's row, ?2: the kinds (a JSON array), ?3: the limit (-1 for
-- none).
SELECT count(*) FROM (
  SELECT 1
  FROM sources s INDEXED BY sources_by_fingerprint
  WHERE s.vault_id = ?1
    AND s.kind IN (SELECT value FROM json_each(?2))
  LIMIT ?3 + 0
)
