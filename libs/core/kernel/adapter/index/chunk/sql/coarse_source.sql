-- One source as the memory holds it (see coarse_sources).
-- ?1: the source's row.
SELECT vault_id, path, kind, coalesce(producer, ''), coalesce(content_hash, '') FROM sources WHERE id = ?1
