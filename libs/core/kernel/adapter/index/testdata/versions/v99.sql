-- An index made by a newer build.
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL);
INSERT INTO schema_migrations VALUES (99, '0099_future.sql');
PRAGMA user_version = 99;
