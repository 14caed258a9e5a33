-- Every vault's row and identifier.
SELECT id, identifier FROM vaults
