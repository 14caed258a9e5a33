/*
 * Tests the migration code in two ways: the parsing, splitting and applying on small made-up
 * migrations, and the schema that the embedded migrations produce on a freshly opened index. The
 * second kind goes through raw SQL on the write pool and checks what the tables themselves
 * enforce: cascading deletes, unique keys and valid JSON. The cascade tests insert parents before
 * children, as the foreign keys require.
 */
#include "core/kernel/adapter/index/schema.h"

#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/embedded.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/adapter/index/trace.h"
#include "platform/sqlite/sqlite_driver.h"

namespace quorl::core::kernel::adapter::index {
namespace {

const base::Context kSchemaCtx = base::Context::Background();

// Starts at -1, so a query that fails also misses any count a test expects.
int64_t QueryInt(platform::sqlite::Querier& db, const std::string& sql) {
  int64_t v = -1;
  auto got = db.QueryRowContext(kSchemaCtx, sql).Scan(v);
  EXPECT_TRUE(got) << sql << ": " << got.error().Message();
  return v;
}

// Pins the exact list of files. Versions may have gaps, as between 1 and 3, but a new migration
// has to be added here.
TEST(SchemaTest, EmbeddedMigrationsInOrder) {
  auto migrations = LoadMigrations(EmbeddedFiles());
  ASSERT_TRUE(migrations) << migrations.error().Message();
  std::vector<std::pair<int64_t, std::string>> got;
  for (const Migration& m : *migrations) got.emplace_back(m.version, m.name);
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, std::string>>{{1, "0001_index.sql"},
                                                               {3, "0003_file_changes.sql"},
                                                               {4, "0004_file_change_paths.sql"},
                                                               {5, "0005_operation_results.sql"},
                                                               {6, "0006_file_change_note_types.sql"}}));
}

// The failing cases cover each way out: no underscore at all, letters where the number should be,
// the number zero, and nothing before the underscore.
TEST(SchemaTest, ParseVersion) {
  struct Case {
    std::string name;
    int64_t version;  // 0: fails
    std::string error;
  };
  const Case cases[] = {
      {"0003_file_changes.sql", 3, ""},
      {"12_x", 12, ""},
      {"index.sql", 0, "migration \"index.sql\" is not named <version>_<description>.sql"},
      {"abc_index.sql", 0, "migration \"abc_index.sql\" does not start with a version number"},
      {"0000_index.sql", 0, "migration \"0000_index.sql\" does not start with a version number"},
      {"_index.sql", 0, "migration \"_index.sql\" does not start with a version number"},
  };
  for (const Case& c : cases) {
    auto got = ParseVersion(c.name);
    if (c.version) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, c.version);
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

// Pieces keep their white space and comments: the newline after the first semicolon opens the
// second statement. A piece with nothing but comments or blanks is dropped, whether a semicolon
// ends it or the text does.
TEST(SchemaTest, SplitStatements) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"CREATE TABLE a (x);\nCREATE TABLE b (y)", {"CREATE TABLE a (x)", "\nCREATE TABLE b (y)"}},
      {"-- a table\nCREATE TABLE a (x);\n", {"-- a table\nCREATE TABLE a (x)"}},
      {"SELECT 1;\n\n  \n-- the end\n", {"SELECT 1"}},
      {"-- only comments\n  -- here\n;", {}},
      {"", {}},
      {"SELECT 1 -- a comment after SQL stays\n;", {"SELECT 1 -- a comment after SQL stays\n"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitStatements(c.text), c.want) << c.text;
  // A line holding only a comment goes with its indentation and its line break, so no blank line
  // is left between a and b.
  EXPECT_EQ(StripSQLComments("a\n  -- c\nb"), "a\nb");
}

// Migration 1 commits by itself. Migration 2 creates b and then fails on its second statement, so
// b is rolled back and c is never reached, and the file stays at version 1 with one record.
TEST(SchemaTest, FailingStatementLeavesNothingOfItsMigration) {
  base::testing::TempTree tree;
  const std::string path = tree.Path("m.db").string();
  auto write = platform::sqlite::DB::Open(platform::sqlite::NewConnector({path, {}, true}));
  const std::vector<Migration> migrations = {
      {1, "0001_a.sql", "CREATE TABLE a (x);"},
      {2, "0002_b.sql", "CREATE TABLE b (y);\n\n  SELECT * FROM nowhere  ;\nCREATE TABLE c (z);"},
  };
  auto done = Migrate(kSchemaCtx, write, path, migrations);
  ASSERT_FALSE(done);
  // The statement is quoted without the blanks that surround it in the migration body.
  EXPECT_EQ(done.error().Message(), "migration 0002_b.sql: no such table: nowhere\nin statement:\nSELECT * FROM nowhere");
  EXPECT_EQ(QueryInt(write, "PRAGMA user_version"), 1);
  EXPECT_EQ(QueryInt(write, "SELECT count(*) FROM sqlite_master WHERE name IN ('b', 'c')"), 0);
  EXPECT_EQ(QueryInt(write, "SELECT count(*) FROM schema_migrations"), 1);

  // The next run goes on from version 1 once the migration is fixed.
  const std::vector<Migration> fixed = {migrations[0], {2, "0002_b.sql", "CREATE TABLE b (y);"}};
  // Only migration 2 runs here. Running 1 again would fail, because table a exists already.
  ASSERT_TRUE(Migrate(kSchemaCtx, write, path, fixed));
  EXPECT_EQ(QueryInt(write, "PRAGMA user_version"), 2);
  ASSERT_TRUE(write.Close());
}

// Gives each test a new index in its own temporary folder, with all embedded migrations applied by
// Open.
class SchemaOfOpenIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Open(kSchemaCtx, tree_.Path("index.db").string());
    ASSERT_TRUE(db) << db.error().Message();
    db_ = *db;
  }
  void TearDown() override { ASSERT_TRUE(db_->Close()); }
  void Exec(const std::string& sql) {
    auto done = db_->write().ExecContext(kSchemaCtx, sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().Message();
  }
  int64_t Count(const std::string& table) { return QueryInt(db_->write(), "SELECT count(*) FROM " + table); }

  base::testing::TempTree tree_;
  std::shared_ptr<DB> db_;
};

// Vault 1 gets a row in each table that hangs on a vault directly or through a source, note or
// chunk, and vault 2 gets only a source and a note. Deleting vault 1 must empty the tables that
// only it filled and leave one row in the other two.
TEST_F(SchemaOfOpenIndexTest, DeletingAVaultCascadesButNotIntoVirtualTables) {
  Exec("INSERT INTO vaults (id, identifier) VALUES (1, 'V1'), (2, 'V2')");
  Exec("INSERT INTO sources (id, vault_id, path, kind, size, modified_at) VALUES (1, 1, 'a.md', 'note', 1, 1), "
       "(2, 2, 'b.md', 'note', 1, 1)");
  Exec("INSERT INTO notes (source_id, vault_id, folded_name, title) VALUES (1, 1, 'a', 'A'), (2, 2, 'b', 'B')");
  Exec("INSERT INTO headings (note_id, line, level, text) VALUES (1, 0, 1, 'H')");
  Exec("INSERT INTO links (note_id, position, scheme, target, folded_name, role) VALUES (1, 0, 'name', 'b', 'b', 'ref')");
  Exec("INSERT INTO problems (note_id, detail) VALUES (1, 'bad')");
  Exec("INSERT INTO chunks (id, source_id, vault_id, start, length, hash) VALUES (1, 1, 1, 0, 1, 'aa')");
  // A statement of its own, since this chunk names chunk 1 as its parent.
  Exec("INSERT INTO chunks (id, source_id, vault_id, start, length, parent_id, hash) VALUES (2, 1, 1, 0, 1, 1, 'aa')");
  Exec("INSERT INTO change_feeds (vault_id, feed_id) VALUES (1, 'f1')");
  Exec("INSERT INTO file_changes (vault_id, source_id, event, seq, change_time) VALUES (1, 1, 'file.added', 1, 0)");
  Exec("INSERT OR REPLACE INTO chunks_fts (rowid, text) VALUES (1, 'words')");
  Exec("INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (2, 1, vec_bit(zeroblob(128)))");

  Exec("DELETE FROM vaults WHERE id = 1");
  for (const char* table : {"sources", "notes"}) EXPECT_EQ(Count(table), 1) << table;  // vault 2's
  for (const char* table : {"headings", "links", "problems", "chunks", "change_feeds", "file_changes"}) {
    EXPECT_EQ(Count(table), 0) << table;
  }
  // SQLite's virtual tables take no foreign keys, so the text and vector rows outlive their
  // chunks. Code that deletes chunks has to remove these rows itself.
  EXPECT_EQ(QueryInt(db_->write(), "SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'words'"), 1);
  EXPECT_EQ(Count("chunks_vec"), 1);
}

// Chunk 1 is the parent of 2 and 3, and chunk 5 the parent of 6. Deleting 1 must take 2 and 3
// along and leave the other family alone.
TEST_F(SchemaOfOpenIndexTest, DeletingALargeChunkTakesItsSmallOnes) {
  Exec("INSERT INTO vaults (id, identifier) VALUES (1, 'V1')");
  Exec("INSERT INTO sources (id, vault_id, path, kind, size, modified_at) VALUES (1, 1, 'a.md', 'note', 1, 1)");
  Exec("INSERT INTO chunks (id, source_id, vault_id, start, length, hash) VALUES (1, 1, 1, 0, 9, 'a'), "
       "(5, 1, 1, 9, 9, 'b')");
  Exec("INSERT INTO chunks (id, source_id, vault_id, start, length, parent_id, hash) VALUES "
       "(2, 1, 1, 0, 4, 1, 'c'), (3, 1, 1, 4, 5, 1, 'd'), (6, 1, 1, 9, 9, 5, 'e')");
  Exec("DELETE FROM chunks WHERE id = 1");
  // Joins the remaining ids without a separator, so 5 and 6 read back as the number 56.
  EXPECT_EQ(QueryInt(db_->write(), "SELECT group_concat(id, '') FROM (SELECT id FROM chunks ORDER BY id)"), 56);
}

// The same key may exist once for a vault and once with a NULL vault, so the first two inserts
// both succeed.
TEST_F(SchemaOfOpenIndexTest, AppStateKeysAreUniquePerVaultAndAmongProgramValues) {
  Exec("INSERT INTO app_state (vault, key, value) VALUES ('V1', 'editor.workspace', '{}')");
  Exec("INSERT INTO app_state (vault, key, value) VALUES (NULL, 'editor.workspace', '{}')");
  // A plain UNIQUE constraint in SQLite counts NULLs as different from each other and would let
  // this row in, so the schema has to cover the NULL vault separately.
  EXPECT_FALSE(db_->write().ExecContext(kSchemaCtx, "INSERT INTO app_state (vault, key, value) VALUES (NULL, 'editor.workspace', '[]')"));
  EXPECT_FALSE(db_->write().ExecContext(kSchemaCtx, "INSERT INTO app_state (vault, key, value) VALUES ('V1', 'editor.workspace', '[]')"));
  // Vault and key are new here, which leaves the value as the reason for the refusal.
  EXPECT_FALSE(db_->write().ExecContext(kSchemaCtx, "INSERT INTO app_state (vault, key, value) VALUES ('V2', 'k', 'not json')"));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index
