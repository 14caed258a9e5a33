-- One vault's identifier.
-- ?1: the vault's row.
SELECT identifier FROM vaults WHERE id = ?1
