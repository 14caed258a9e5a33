-- The source of one kind at a path; a source of another kind there answers
-- nothing.
-- ?1: the vault's row, ?2: the kind, ?3: the path.
SELECT id FROM sources WHERE vault_id = ?1 AND kind = ?2 AND path = ?3
