-- Makes the given number the vault's newest, once every number up to it was
-- handed out.
-- ?1: the vault's row, ?2: the newest number.
UPDATE change_feeds
SET last_seq = ?2
WHERE vault_id = ?1
