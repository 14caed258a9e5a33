-- How many notes of a vault have a frontmatter that could not be read.
-- ?1: the vault's row.
SELECT count(*) FROM notes WHERE vault_id = ?1 AND frontmatter_error IS NOT NULL
