-- Path, size and modification time of every source of a kind.
-- ?1: the vault's row, ?2: the kind.
SELECT path, size, modified_at FROM sources WHERE vault_id = ?1 AND kind = ?2
