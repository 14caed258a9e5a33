-- Gives the vault a feed with a fresh identity; a vault that has one keeps it.
-- ?1: the vault's row.
INSERT INTO change_feeds (vault_id, feed_id)
VALUES (?1, lower(hex(randomblob(16))))
ON CONFLICT (vault_id) DO NOTHING
