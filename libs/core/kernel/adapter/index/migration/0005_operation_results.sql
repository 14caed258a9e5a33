-- Results of connection operations by operation, recipe and input, reused
-- when the same is asked of the same service again.
CREATE TABLE operation_results (
  operation TEXT NOT NULL,
  recipe_hash TEXT NOT NULL,
  input_hash TEXT NOT NULL,
  output BLOB NOT NULL,
  used_at INTEGER NOT NULL,
  PRIMARY KEY (operation, recipe_hash, input_hash)
) WITHOUT ROWID;

-- The least recently used go first.
CREATE INDEX operation_results_used_at ON operation_results (used_at);
