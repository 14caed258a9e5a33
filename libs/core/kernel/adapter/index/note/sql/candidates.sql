-- The notes a written name may mean, in path order: the note at exactly the
-- name, the note at the name with ".md", and the notes of the folded name.
-- Each branch is one index lookup; an OR across the columns would not be.
-- ?1, ?3, ?5: the vault's row, ?2: the name, ?4: the name and ".md",
-- ?6: the folded link name.
SELECT s.path FROM sources s JOIN notes n ON n.source_id = s.id WHERE s.vault_id = ?1 AND s.path = ?2
UNION
SELECT s.path FROM sources s JOIN notes n ON n.source_id = s.id WHERE s.vault_id = ?3 AND s.path = ?4
UNION
SELECT s.path FROM notes n JOIN sources s ON s.id = n.source_id WHERE n.vault_id = ?5 AND n.folded_name = ?6
ORDER BY 1
