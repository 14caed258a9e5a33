-- The vectors of a text under every recipe, unless a chunk anywhere still
-- holds that text.
-- ?1: the text hash in hexadecimal (vectors keep the raw bytes), ?2: the
-- same as chunks keep it.
DELETE FROM vectors
WHERE hash = unhex(?1)
  AND NOT EXISTS (SELECT 1 FROM chunks WHERE hash = ?2)
