SELECT s.content_hash, s.size, s.modified_at, s.file_id, s.content_hash_time
FROM sources s
JOIN vaults v ON v.id = s.vault_id
WHERE v.identifier = ?1 AND s.path = ?2
