-- Files the versions at or under the source (?2, with its bounds ?3 and ?4)
-- under the target ?5, the rest of each path cut after the source's length
-- in characters. The rows are parked under a vault text no vault has (?1
-- and a NUL) until settle_moved gives them back: SQLite checks uniqueness
-- row by row, so when source and target nest, a row could otherwise land on
-- the old path of a row not yet moved.
UPDATE text_versions
SET vault = ?1 || char(0), path = ?5 || substr(path, length(?2) + 1)
WHERE vault = ?1 AND (path = ?2 OR (path >= ?3 AND path < ?4))
RETURNING id
