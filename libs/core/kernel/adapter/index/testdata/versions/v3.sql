-- An index at version 3 whose feeds hold entries from before paths and note
-- types were recorded. Vault 1 has removals up to number 40 and a trimmed
-- number of 12; vault 2 has no removal and a trimmed number of 5.
CREATE TABLE vaults (id INTEGER PRIMARY KEY, identifier TEXT NOT NULL UNIQUE);
CREATE TABLE sources (
  id INTEGER PRIMARY KEY, vault_id INTEGER NOT NULL REFERENCES vaults (id) ON DELETE CASCADE,
  path TEXT NOT NULL, kind TEXT NOT NULL, size INTEGER NOT NULL, modified_at INTEGER NOT NULL,
  content_hash TEXT, recipe TEXT, producer TEXT, file_id INTEGER, content_hash_time INTEGER,
  UNIQUE (vault_id, path));
CREATE UNIQUE INDEX sources_by_id_vault ON sources (id, vault_id);
CREATE TABLE notes (
  source_id INTEGER PRIMARY KEY, vault_id INTEGER NOT NULL, folded_name TEXT NOT NULL, title TEXT NOT NULL,
  type TEXT NOT NULL DEFAULT 'note', identifier TEXT, frontmatter TEXT, frontmatter_error TEXT,
  FOREIGN KEY (source_id, vault_id) REFERENCES sources (id, vault_id) ON DELETE CASCADE);
CREATE TABLE change_feeds (
  vault_id INTEGER PRIMARY KEY REFERENCES vaults (id) ON DELETE CASCADE, feed_id TEXT NOT NULL,
  last_seq INTEGER NOT NULL DEFAULT 0, trimmed_seq INTEGER NOT NULL DEFAULT 0);
CREATE TABLE file_changes (
  vault_id INTEGER NOT NULL REFERENCES vaults (id) ON DELETE CASCADE, source_id INTEGER NOT NULL,
  event TEXT NOT NULL, seq INTEGER NOT NULL, change_time INTEGER NOT NULL,
  PRIMARY KEY (vault_id, source_id, event)) WITHOUT ROWID;
CREATE INDEX file_changes_by_seq ON file_changes (vault_id, seq);
INSERT INTO vaults VALUES (1, '01JAAAAAAAAAAAAAAAAAAAAAAA'), (2, '01JBBBBBBBBBBBBBBBBBBBBBBB');
INSERT INTO sources (id, vault_id, path, kind, size, modified_at) VALUES
  (1, 1, 'a.md', 'note', 10, 5),
  (2, 2, 'b.pdf', 'pdf', 20, 6);
INSERT INTO notes (source_id, vault_id, folded_name, title, type) VALUES (1, 1, 'a', 'A', 'book');
INSERT INTO change_feeds VALUES (1, 'feed1', 41, 12), (2, 'feed2', 7, 5);
-- Stored now, so that opening keeps them.
INSERT INTO file_changes SELECT column1, column2, column3, column4, CAST(unixepoch('subsec') * 1000000000 AS INTEGER)
FROM (VALUES
  (1, 1, 'file.added', 30),
  (1, 9, 'file.removed', 40),
  (1, 8, 'file.removed', 20),
  (2, 2, 'file.changed', 7));
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL);
INSERT INTO schema_migrations VALUES (1, '0001_index.sql'), (3, '0003_file_changes.sql');
PRAGMA user_version = 3;
