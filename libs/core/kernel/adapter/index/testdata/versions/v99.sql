-- An index made (and marked) by a newer build.
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL);
INSERT INTO schema_migrations VALUES (99, '0099_future.sql');
PRAGMA user_version = 99;
PRAGMA application_id = 1366453321;
