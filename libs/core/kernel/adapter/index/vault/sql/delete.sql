-- The vault's row; its sources, notes with their headings, links and
-- problems, chunks, feed and feed entries go with it.
-- ?1: the vault's row.
DELETE FROM vaults WHERE id = ?1
