-- Inserts or replaces the note row of a source.
-- ?1: the source's row, ?2: the vault's row, ?3: the folded name, ?4: the
-- title, ?5: the type, ?6: the identifier, ?7: the frontmatter as JSON,
-- ?8: why the frontmatter could not be read or stored (each of the last
-- three NULL when there is none).
INSERT INTO notes (source_id, vault_id, folded_name, title, type, identifier, frontmatter, frontmatter_error)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)
ON CONFLICT (source_id) DO UPDATE SET
  vault_id = excluded.vault_id,
  folded_name = excluded.folded_name,
  title = excluded.title,
  type = excluded.type,
  identifier = excluded.identifier,
  frontmatter = excluded.frontmatter,
  frontmatter_error = excluded.frontmatter_error
