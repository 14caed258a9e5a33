-- Raises the vault's newest number by one and gives the new number; no row
-- when the vault has no feed yet.
-- ?1: the vault's row.
UPDATE change_feeds
SET last_seq = last_seq + 1
WHERE vault_id = ?1
RETURNING last_seq
