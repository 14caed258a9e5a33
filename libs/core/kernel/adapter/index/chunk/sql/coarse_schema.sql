-- The schema's version: it changes whenever a table is made, changed or
-- dropped.
PRAGMA schema_version
