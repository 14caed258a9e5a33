-- How many notes a vault holds, counted no further than a bound: an index
-- of notes that leads with the vault is read for at most that many rows.
-- ?1: the vault's row, ?2: the bound.
SELECT count(*) FROM (SELECT 1 FROM notes WHERE vault_id = ?1 LIMIT ?2)
