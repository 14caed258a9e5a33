-- An index at the current version with what opening reads: a feed with a
-- removal stored in 1970 (older than any age kept) and one stored now.
CREATE TABLE vaults (id INTEGER PRIMARY KEY, identifier TEXT NOT NULL UNIQUE);
CREATE TABLE change_feeds (
  vault_id INTEGER PRIMARY KEY REFERENCES vaults (id) ON DELETE CASCADE, feed_id TEXT NOT NULL,
  last_seq INTEGER NOT NULL DEFAULT 0, trimmed_seq INTEGER NOT NULL DEFAULT 0);
CREATE TABLE file_changes (
  vault_id INTEGER NOT NULL REFERENCES vaults (id) ON DELETE CASCADE, source_id INTEGER NOT NULL,
  event TEXT NOT NULL, seq INTEGER NOT NULL, change_time INTEGER NOT NULL,
  path TEXT NOT NULL DEFAULT '', note_types TEXT NOT NULL DEFAULT '{}',
  PRIMARY KEY (vault_id, source_id, event)) WITHOUT ROWID;
INSERT INTO vaults VALUES (1, '01JAAAAAAAAAAAAAAAAAAAAAAA');
INSERT INTO change_feeds VALUES (1, 'feed1', 9, 0);
INSERT INTO file_changes (vault_id, source_id, event, seq, change_time, path) VALUES
  (1, 3, 'file.removed', 4, 1000, 'old.md'),
  (1, 5, 'file.removed', 9, CAST(unixepoch('subsec') * 1000000000 AS INTEGER), 'new.md');
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL);
INSERT INTO schema_migrations VALUES
  (1, '0001_index.sql'), (3, '0003_file_changes.sql'), (4, '0004_file_change_paths.sql'),
  (5, '0005_operation_results.sql'), (6, '0006_file_change_note_types.sql');
PRAGMA user_version = 6;
