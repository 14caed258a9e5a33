-- The vault and path of one source.
-- ?1: the source's row.
SELECT vault_id, path FROM sources WHERE id = ?1
