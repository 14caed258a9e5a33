-- The feed's identity, newest number and trimmed number.
-- ?1: the vault's identifier.
SELECT f.feed_id, f.last_seq, f.trimmed_seq
FROM change_feeds f
JOIN vaults v ON v.id = f.vault_id
WHERE v.identifier = ?1
