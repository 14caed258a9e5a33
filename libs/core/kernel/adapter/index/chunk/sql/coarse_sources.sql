-- The vault and path of every source, by source.
SELECT id, vault_id, path FROM sources ORDER BY id
