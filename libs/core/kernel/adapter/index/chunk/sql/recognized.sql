-- Sources of a kind whose text a producer made, by path.
-- ?1: the vault's row, ?2: the kind.
SELECT path, producer, coalesce(content_hash, '')
FROM sources
WHERE vault_id = ?1 AND kind = ?2 AND producer IS NOT NULL
ORDER BY path
