-- The vault's row number.
-- ?1: the vault's identity.
SELECT id FROM vaults WHERE identifier = ?1
