-- What the text of the source at a path came from.
-- ?1: the vault's row, ?2: the path.
SELECT coalesce(producer, ''), coalesce(content_hash, ''), size, modified_at
FROM sources
WHERE vault_id = ?1 AND path = ?2
