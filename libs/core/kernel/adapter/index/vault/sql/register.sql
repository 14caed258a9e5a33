-- Files a vault in the index; a vault that has a row keeps it.
-- ?1: the vault's identity.
INSERT INTO vaults (identifier) VALUES (?1) ON CONFLICT (identifier) DO NOTHING
