-- The notes that any of several names may mean, with their folded names, in
-- path order: those at one of the paths and those of one of the folded names.
-- ?1, ?3: the vault's row, ?2: the paths, ?4: the folded names (JSON arrays).
SELECT s.path, n.folded_name FROM sources s JOIN notes n ON n.source_id = s.id
WHERE s.vault_id = ?1 AND s.path IN (SELECT value FROM json_each(?2))
UNION
SELECT s.path, n.folded_name FROM notes n JOIN sources s ON s.id = n.source_id
WHERE n.vault_id = ?3 AND n.folded_name IN (SELECT value FROM json_each(?4))
ORDER BY 1
