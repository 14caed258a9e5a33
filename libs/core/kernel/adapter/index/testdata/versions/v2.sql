-- An index of this program (it carries the mark) at version 2, which no
-- migration carries.
CREATE TABLE old_things (x);
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL);
INSERT INTO schema_migrations VALUES (1, '0001_index.sql'), (2, '0002_gone.sql');
PRAGMA user_version = 2;
PRAGMA application_id = 1366453321;
