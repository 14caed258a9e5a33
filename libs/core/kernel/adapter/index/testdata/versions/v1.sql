-- An index at version 1 (only the first migration applied) with two vaults.
-- It holds the tables the later migrations touch.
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
INSERT INTO vaults VALUES (1, '01JAAAAAAAAAAAAAAAAAAAAAAA'), (2, '01JBBBBBBBBBBBBBBBBBBBBBBB');
INSERT INTO sources (id, vault_id, path, kind, size, modified_at) VALUES (1, 1, 'a.md', 'note', 10, 5);
INSERT INTO notes (source_id, vault_id, folded_name, title) VALUES (1, 1, 'a', 'A');
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL);
INSERT INTO schema_migrations VALUES (1, '0001_index.sql');
PRAGMA user_version = 1;
