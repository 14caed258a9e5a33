-- A moved note's new name, found by its old path.
-- ?1: the vault's row, ?2: the old path, ?3: the folded name, ?4: the title.
UPDATE notes SET folded_name = ?3, title = ?4
WHERE source_id = (SELECT id FROM sources WHERE vault_id = ?1 AND path = ?2)
