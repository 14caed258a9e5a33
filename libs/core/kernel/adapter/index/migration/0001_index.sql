-- The first schema: vaults, the files and texts indexed in them (sources),
-- notes with their headings, links and problems, chunks with their
-- full-text and coarse vector tables, stored vectors, text-version records,
-- application state and search floors.

-- Every vault of the world gets one row, numbered inside this database.
CREATE TABLE vaults (
  id INTEGER PRIMARY KEY,
  identifier TEXT NOT NULL UNIQUE
);

-- Every indexed file or derived text.
CREATE TABLE sources (
  id INTEGER PRIMARY KEY,
  vault_id INTEGER NOT NULL REFERENCES vaults (id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  kind TEXT NOT NULL,
  size INTEGER NOT NULL,
  modified_at INTEGER NOT NULL,
  content_hash TEXT,
  recipe TEXT,
  producer TEXT,
  file_id INTEGER,
  content_hash_time INTEGER,
  UNIQUE (vault_id, path)
);

-- The parent key of the composite foreign keys below.
CREATE UNIQUE INDEX sources_by_id_vault ON sources (id, vault_id);
CREATE INDEX sources_by_fingerprint ON sources (vault_id, kind, path, size, modified_at);
CREATE INDEX sources_by_modified ON sources (vault_id, modified_at DESC, id DESC);
CREATE INDEX sources_by_producer ON sources (vault_id, kind) WHERE producer IS NOT NULL;

CREATE TABLE notes (
  source_id INTEGER PRIMARY KEY,
  vault_id INTEGER NOT NULL,
  folded_name TEXT NOT NULL,
  title TEXT NOT NULL,
  type TEXT NOT NULL DEFAULT 'note',
  identifier TEXT,
  frontmatter TEXT,
  frontmatter_error TEXT,
  FOREIGN KEY (source_id, vault_id) REFERENCES sources (id, vault_id) ON DELETE CASCADE
);

CREATE INDEX notes_by_folded_name ON notes (vault_id, folded_name);
CREATE INDEX notes_by_identifier ON notes (identifier);
CREATE INDEX notes_by_type ON notes (vault_id, type);

-- A heading's id is also its rowid in headings_fts.
CREATE TABLE headings (
  id INTEGER PRIMARY KEY,
  note_id INTEGER NOT NULL REFERENCES notes (source_id) ON DELETE CASCADE,
  line INTEGER NOT NULL,
  level INTEGER NOT NULL,
  text TEXT NOT NULL,
  UNIQUE (note_id, line)
);

CREATE TABLE links (
  note_id INTEGER NOT NULL REFERENCES notes (source_id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  scheme TEXT NOT NULL,
  target TEXT NOT NULL,
  folded_name TEXT NOT NULL,
  role TEXT NOT NULL,
  type TEXT,
  why TEXT,
  label TEXT,
  marker TEXT,
  PRIMARY KEY (note_id, position)
);

CREATE INDEX links_by_name ON links (folded_name);
CREATE INDEX links_by_target ON links (scheme, target);

CREATE TABLE problems (
  note_id INTEGER NOT NULL REFERENCES notes (source_id) ON DELETE CASCADE,
  detail TEXT NOT NULL
);

CREATE INDEX problems_by_note ON problems (note_id);

-- A chunk's id is also its rowid in chunks_fts, the rowid of the sections it
-- opens in sections_fts and its chunk_id in chunks_vec. Small chunks name
-- the large chunk that holds them and go with it.
CREATE TABLE chunks (
  id INTEGER PRIMARY KEY,
  source_id INTEGER NOT NULL,
  vault_id INTEGER NOT NULL,
  start INTEGER NOT NULL,
  length INTEGER NOT NULL,
  parent_id INTEGER REFERENCES chunks (id) ON DELETE CASCADE,
  location TEXT,
  hash TEXT NOT NULL,
  FOREIGN KEY (source_id, vault_id) REFERENCES sources (id, vault_id) ON DELETE CASCADE
);

CREATE INDEX chunks_by_hash ON chunks (hash);
CREATE INDEX chunks_by_parent ON chunks (parent_id);
CREATE INDEX chunks_by_source ON chunks (source_id, vault_id);
CREATE INDEX chunks_by_vault ON chunks (vault_id, id);
CREATE INDEX chunks_by_vault_parent ON chunks (vault_id, parent_id, id);

-- Vectors are kept by text hash and recipe, not by chunk: two chunks of one
-- text share one, and it outlives the chunks that asked for it.
CREATE TABLE vectors (
  hash BLOB NOT NULL,
  recipe TEXT NOT NULL,
  embedding BLOB NOT NULL
);

CREATE UNIQUE INDEX vectors_by_hash ON vectors (hash, recipe);

-- At most one row: the recipe whose vectors filled chunks_vec.
CREATE TABLE coarse_recipe (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  recipe TEXT NOT NULL
);

CREATE TABLE text_versions (
  id INTEGER PRIMARY KEY,
  vault TEXT NOT NULL,
  path TEXT NOT NULL,
  plugin_id TEXT NOT NULL,
  key TEXT NOT NULL,
  source_version_id TEXT NOT NULL,
  source_property_key TEXT NOT NULL DEFAULT '',
  source_property_value TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL,
  file TEXT NOT NULL,
  input_hash TEXT NOT NULL,
  text_hash TEXT NOT NULL,
  create_time INTEGER NOT NULL,
  UNIQUE (vault, path, plugin_id, key)
);

CREATE INDEX text_versions_by_plugin ON text_versions (vault, plugin_id);

-- A NULL vault holds a value of the whole program.
CREATE TABLE app_state (
  vault TEXT,
  key TEXT NOT NULL,
  value TEXT NOT NULL CHECK (json_valid(value))
);

-- A key is unique per vault and, apart from those, among the program's own
-- values (NULL vaults are never equal in a plain unique index).
CREATE UNIQUE INDEX app_state_by_vault_key ON app_state (vault, key) WHERE vault IS NOT NULL;
CREATE UNIQUE INDEX app_state_by_global_key ON app_state (key) WHERE vault IS NULL;

CREATE TABLE search_floors (
  vault TEXT NOT NULL,
  recipe TEXT NOT NULL,
  floor REAL NOT NULL,
  PRIMARY KEY (vault, recipe)
) WITHOUT ROWID;

-- Full-text tables. The chunk and section tables keep no text of their own
-- but allow deleting rows. Each row is written by its rowid with INSERT OR
-- REPLACE, so a replaced row leaves nothing behind.
CREATE VIRTUAL TABLE chunks_fts USING fts5 (text, content = '', contentless_delete = 1, prefix = '2 3');
CREATE VIRTUAL TABLE sections_fts USING fts5 (text, content = '', contentless_delete = 1, prefix = '2 3');
CREATE VIRTUAL TABLE titles_fts USING fts5 (text, prefix = '2 3');
CREATE VIRTUAL TABLE headings_fts USING fts5 (text, prefix = '2 3');

-- One coarse bit per dimension of the vectors in use, with the chunk's vault
-- as a metadata column, re-created at another width when the vectors change.
CREATE VIRTUAL TABLE chunks_vec USING vec0 (chunk_id integer primary key, vault_id integer, coarse bit[1024]);
