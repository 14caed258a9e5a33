-- Every source as the memory holds it, by source: its vault, path, kind,
-- producer and content hash (the last two '' when NULL).
SELECT id, vault_id, path, kind, coalesce(producer, ''), coalesce(content_hash, '') FROM sources ORDER BY id
