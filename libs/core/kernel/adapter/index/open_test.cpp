/*
 * Opens real SQLite files in a temporary tree and checks what opening, upkeep and removal leave
 * behind. Most tests write a file through a fixture or a plain pool, run Open on it, and then look
 * at the result three ways: SQL on the open index, a plain pool on the closed file, or the raw
 * bytes on disk. The way of looking matters, because Open itself migrates, marks and restores a
 * file, so a state left by an earlier run must be read with the plain pool before the next Open.
 * Files are built and closed before their bytes are taken, so that later comparisons see only what
 * Open did. Each test makes its own tree and shares nothing with the others but the background
 * context.
 */
#include "core/kernel/adapter/index/open.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/format.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/changefeed/changefeed.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/embedded.h"
#include "core/kernel/adapter/index/note/note.h"
#include "core/kernel/adapter/index/operationresult/operationresult.h"
#include "core/kernel/adapter/index/opentabs/opentabs.h"
#include "core/kernel/adapter/index/schema.h"
#include "core/kernel/adapter/index/searchpolicy/searchpolicy.h"
#include "core/kernel/adapter/index/vault/vault.h"
#include "core/kernel/adapter/index/version/version.h"
#include "core/kernel/adapter/index/wordmatch/wordmatch.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "core/kernel/adapter/index/testing/fixtures.h"
#include "core/kernel/port/plugincalls/testing/recorded_log.h"
#include "core/kernel/adapter/index/testing/sqlite_probe.h"
#include "platform/sqlite/sqlite_driver.h"
#include "platform/sqlite/vector_extension.h"

namespace quorl::core::kernel::adapter::index {
namespace {

using testing::MakeFromFixture;
using testing::ReadBytes;

const base::Context kCtx = base::Context::Background();

// A plain pool on the file, for looking at it from outside the index.
platform::sqlite::DB Look(const std::filesystem::path& path) {
  // Only the path is given, so nothing of ConnectionPragmas is asked for here: what such a pool
  // reads of the merge settings, the mark or the indexes is what the file itself holds.
  return platform::sqlite::DB::Open(platform::sqlite::NewConnector({path.string()}));
}

// Reads one whole number. A failed query is reported with its SQL and leaves -1, which the
// comparisons for counts and versions then reject too. EXPECT is used because gtest's ASSERT can
// only stand in a function that returns void, and the error is touched only on failure, since
// gtest evaluates streamed text only then.
int64_t Int(platform::sqlite::Querier& db, const std::string& sql) {
  int64_t v = -1;
  auto got = db.QueryRowContext(kCtx, sql).Scan(v);
  EXPECT_TRUE(got) << sql << ": " << got.error().Message();
  return v;
}

// The text counterpart of Int: a failed query is reported and leaves the empty string, so a caller
// that expects an empty answer relies on this expectation to tell the two apart.
std::string Text(platform::sqlite::Querier& db, const std::string& sql) {
  std::string v;
  auto got = db.QueryRowContext(kCtx, sql).Scan(v);
  EXPECT_TRUE(got) << sql << ": " << got.error().Message();
  return v;
}

// Joins the recorded migrations into one line such as "1:0001_index.sql 3:0003_file_changes.sql".
// The inner ORDER BY hands the rows over by version, so the line can be compared with a constant
// whatever order they were inserted in.
std::string Migrations(platform::sqlite::Querier& db) {
  return Text(db, "SELECT group_concat(version || ':' || name, ' ') FROM (SELECT * FROM schema_migrations ORDER BY version)");
}

// The numbers go from 1 to 3: no migration has number 2, which is why a file at version 2 counts
// as one of unknown version in the cases below. The last number, 6, is also the user_version that
// an opened index ends at.
const char kAllMigrations[] =
    "1:0001_index.sql 3:0003_file_changes.sql 4:0004_file_change_paths.sql 5:0005_operation_results.sql "
    "6:0006_file_change_note_types.sql";

// Replaces each occurrence of from. The search goes on behind the inserted text, so a replacement
// that contains from is not replaced again. from must not be empty: an empty text is found at
// every position and the loop would not end.
void Replace(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// Runs Open once per starting file and checks one of two outcomes: success, with a look inside the
// open index, or a refusal with its exact message. The two files at version 2 show the line
// between them: one is deleted and built anew, the other, without a schema_migrations table, is
// refused and kept.
TEST(OpenTest, VersionOutcomes) {
  struct Case {
    std::string fixture;  // "" for no file at all
    // The exact error, with {path} for the file's path; empty for success.
    std::string error;
    // For a refused file: its bytes stay as they were.
    bool untouched = false;
    // A leftover "-shm" file beside it, which a rebuild must delete.
    bool shm = false;
    // Runs on the write pool while the index is still open; left empty for the files that are
    // refused.
    std::function<void(platform::sqlite::DB&)> check;
  };
  const Case cases[] = {
      {"", "", false, false,
       [](platform::sqlite::DB& db) {
         EXPECT_EQ(Int(db, "PRAGMA user_version"), 6);
         EXPECT_EQ(Migrations(db), kAllMigrations);
       }},
      {"empty.sql", "", false, false,
       [](platform::sqlite::DB& db) {
         EXPECT_EQ(Int(db, "PRAGMA user_version"), 6);
         EXPECT_EQ(Migrations(db), kAllMigrations);
       }},
      {"v1.sql", "", false, false,
       [](platform::sqlite::DB& db) {
         EXPECT_EQ(Int(db, "PRAGMA user_version"), 6);
         EXPECT_EQ(Migrations(db), kAllMigrations);
         // Migration 3 gave each vault its own feed identity.
         EXPECT_EQ(Int(db, "SELECT count(DISTINCT feed_id) FROM change_feeds"), 2);
         // Three conditions together pin the form of an identity: the pattern of 32 question marks
         // asks for exactly 32 characters, lower() rules out capitals, and unhex gives NULL for
         // anything but hex digits. Each identity is thus 16 bytes written in lower-case hex.
         EXPECT_EQ(Int(db, "SELECT count(*) FROM change_feeds WHERE feed_id GLOB '" + std::string(32, '?') +
                               "' AND feed_id = lower(feed_id) AND unhex(feed_id) IS NOT NULL"),
                   2);
         // A rebuilt index starts without notes, so a title that is still there shows that the
         // file was migrated in place and not deleted.
         EXPECT_EQ(Text(db, "SELECT title FROM notes"), "A");
       }},
      {"v3.sql", "", false, false,
       [](platform::sqlite::DB& db) {
         EXPECT_EQ(Migrations(db), kAllMigrations);
         // Migration 6: note entries carry the note's type under their own
         // number; trimmed numbers rise to the newest removal.
         EXPECT_EQ(Text(db, "SELECT group_concat(source_id || '=' || note_types || '@' || path, ' ') FROM "
                            "(SELECT * FROM file_changes ORDER BY seq)"),
                   "2={}@ 8={}@ 1={\"book\":30}@ 9={}@");
         EXPECT_EQ(Text(db, "SELECT group_concat(feed_id || '=' || trimmed_seq, ' ') FROM change_feeds"),
                   "feed1=40 feed2=5");
         EXPECT_EQ(Int(db, "SELECT count(*) FROM operation_results"), 0);
       }},
      {"v6.sql", "", false, false,
       [](platform::sqlite::DB& db) {
         // No migration ran: the table that migration 5 makes is not there.
         EXPECT_EQ(Migrations(db), kAllMigrations);
         EXPECT_EQ(Int(db, "SELECT count(*) FROM sqlite_master WHERE name = 'operation_results'"), 0);
         // Opening dropped the old removal and raised the trimmed number to it.
         EXPECT_EQ(Text(db, "SELECT group_concat(path) FROM file_changes"), "new.md");
         EXPECT_EQ(Int(db, "SELECT trimmed_seq FROM change_feeds"), 4);
       }},
      {"v2.sql", "", false, true,
       [](platform::sqlite::DB& db) {
         EXPECT_EQ(Int(db, "PRAGMA user_version"), 6);
         EXPECT_EQ(Migrations(db), kAllMigrations);
         // The counterpart of the surviving title above: here the old table must be gone, because
         // the file was replaced and not migrated.
         EXPECT_EQ(Int(db, "SELECT count(*) FROM sqlite_master WHERE name = 'old_things'"), 0);
       }},
      {"v2_foreign.sql",
       "the database {path} is at version 2, which no index of this build has, and holds no schema_migrations "
       "table, so it is no index that this program made: it is left as it is",
       true},
      {"v99.sql", "The index {path} is at version 99 and this Quorl supports up to version 6. Update Quorl.", true},
      {"foreign.sql",
       "the database {path} is at version 0 and holds tables, and this build expects version 6: it is left as it is",
       true},
      {"negative.sql",
       "the database {path} is at version -3 and holds tables, and this build expects version 6: it is left as it is",
       true},
      {"garbage.bin", "what version this index is at: file is not a database", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture.empty() ? "no file" : c.fixture);
    base::testing::TempTree tree;
    const auto path = tree.Path("index.db");
    if (!c.fixture.empty()) MakeFromFixture(c.fixture, path);
    if (c.shm) std::ofstream(path.string() + "-shm") << "leftover";
    // Taken before Open, as the reference for the files that must stay as they were.
    const std::string before = ReadBytes(path);

    auto db = Open(kCtx, path.string());
    if (c.error.empty()) {
      ASSERT_TRUE(db) << db.error().Message();
      if (c.check) c.check((*db)->write());
      ASSERT_TRUE((*db)->Close());
      if (c.shm) {
        // Compares just the length of the word written above. SQLite may make a "-shm" file of its
        // own at the same path while the index is open, so the test asks for other content, not
        // for the file's absence.
        EXPECT_NE(ReadBytes(path.string() + "-shm").substr(0, 8), "leftover");
      }
      continue;
    }
    ASSERT_FALSE(db);
    std::string want = c.error;
    // The tree's path is known only at run time, so the expected messages carry {path} until here.
    Replace(want, "{path}", path.string());
    EXPECT_EQ(db.error().Message(), want);
    if (c.untouched) {
      EXPECT_EQ(ReadBytes(path), before);
      EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
    }
  }
}

// Another program's SQLite files, at every version around ours, with or
// without a table of our bookkeeping's name, kept with a rollback journal or
// in write-ahead-log mode: each is refused and left byte for byte as it was,
// with nothing made beside it.
TEST(OpenTest, ForeignFilesAreRefusedUntouched) {
  // Four states of the bookkeeping: no table, an empty one, one with our columns but other names,
  // and one with other columns. The third is the closest call: at user_version 6 its record 6
  // agrees with the version, and only the name 'six' differs from ours.
  const std::string bookkeeping[] = {
      "",
      "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL);",
      "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL);"
      "INSERT INTO schema_migrations VALUES (1, 'init'), (2, 'more'), (6, 'six'), (7, 'seven');",
      "CREATE TABLE schema_migrations (id INTEGER PRIMARY KEY, applied TEXT);",
  };
  // Runs from 0 to one past the supported version 6, which makes 8 versions, 4 bookkeepings and 2
  // journal modes, 64 files in all. A foreign file at version 7 must get the "left as it is"
  // refusal and not the request to update that v99.sql gets.
  for (int version = 0; version <= 7; ++version) {
    for (size_t b = 0; b < std::size(bookkeeping); ++b) {
      for (const bool wal : {false, true}) {
        SCOPED_TRACE(base::Sprintf("version %d, bookkeeping %d, wal %t", version, b, wal));
        base::testing::TempTree tree;
        const auto path = tree.Path("contacts.db");
        {
          platform::sqlite::DB made = Look(path);
          ASSERT_TRUE(made.ExecContext(kCtx, "CREATE TABLE contacts (name TEXT); INSERT INTO contacts VALUES ('Ada');" +
                                                  bookkeeping[b] + "PRAGMA user_version = " + std::to_string(version)));
          if (wal) {
            ASSERT_TRUE(made.ExecContext(kCtx, "PRAGMA journal_mode = WAL"));
          }
          // Closing the last connection copies the log into the file and deletes it, while the
          // header keeps the write-ahead-log mode. The file is then complete on its own, and a
          // "-wal" found later can only have been made by Open.
          ASSERT_TRUE(made.Close());
        }
        ASSERT_FALSE(std::filesystem::exists(path.string() + "-wal"));
        const std::string before = ReadBytes(path);

        auto db = Open(kCtx, path.string());
        ASSERT_FALSE(db);
        EXPECT_NE(db.error().Message().find(path.string()), std::string::npos) << db.error().Message();
        EXPECT_TRUE(db.error().Message().ends_with("it is left as it is")) << db.error().Message();
        EXPECT_EQ(ReadBytes(path), before);
        // The telling check for the files in write-ahead-log mode: an ordinary connection that
        // merely reads such a file already makes a "-wal" and a "-shm" beside it, so even the
        // version check has to avoid that.
        EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
        EXPECT_FALSE(std::filesystem::exists(path.string() + "-shm"));
      }
    }
  }
}

// Another program's file in write-ahead-log mode with its log still beside
// it, as a crash leaves them: refused, the file and the log byte for byte as
// they were, and no "-shm" made.
TEST(OpenTest, AForeignFileWithItsLogBesideItGetsNothingNew) {
  base::testing::TempTree tree;
  const auto live = tree.Path("live.db");
  const auto path = tree.Path("contacts.db");
  platform::sqlite::DB made = Look(live);
  ASSERT_TRUE(made.ExecContext(kCtx, "PRAGMA journal_mode = WAL"));
  ASSERT_TRUE(made.ExecContext(kCtx, "PRAGMA wal_autocheckpoint = 0; PRAGMA user_version = 1;"
                                     "CREATE TABLE contacts (name TEXT); INSERT INTO contacts VALUES ('Ada')"));
  // Copies taken while the log still holds what was written.
  std::filesystem::copy_file(live, path);
  // SQLite finds a log by the database's name plus "-wal", so the copy has to take the new name.
  // Both copies come before the Close below, which would empty the log into live.db and delete it.
  std::filesystem::copy_file(live.string() + "-wal", path.string() + "-wal");
  ASSERT_TRUE(made.Close());
  const std::string before = ReadBytes(path);
  const std::string log = ReadBytes(path.string() + "-wal");
  // Guards the test itself: with an empty log there would be nothing for Open to disturb, and the
  // later comparison would prove little.
  ASSERT_FALSE(log.empty());

  auto db = Open(kCtx, path.string());
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().Message().ends_with("it is left as it is")) << db.error().Message();
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(ReadBytes(path.string() + "-wal"), log);
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-shm"));
}

// What makes a file ours: the mark with the records it expects. The mark
// alone, another program's mark over our records, or our mark over records
// that do not match are all refused untouched.
TEST(OpenTest, TheMarkAndTheRecordsDecideWhatIsOurs) {
  // The records of a complete index at version 6, as a script for a file of another origin. One
  // case joins it with a foreign mark, to show that matching records do not outweigh the mark.
  const std::string v6 = "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                         "INSERT INTO schema_migrations VALUES (1, '0001_index.sql'), (3, '0003_file_changes.sql'),"
                         "(4, '0004_file_change_paths.sql'), (5, '0005_operation_results.sql'),"
                         "(6, '0006_file_change_note_types.sql');"
                         "PRAGMA user_version = 6;";
  // SQLite keeps the application_id in the file's header, next to no table at all, so a file can
  // carry the mark whether or not it holds any records.
  const std::string mark = "PRAGMA application_id = " + std::to_string(kIndexApplicationId) + ";";
  struct Case {
    std::string name;
    std::string sql;  // run on a plain file, or on v6.sql for a file of ours
    bool ours;
  };
  // The case at version 2 matters most: an index of ours at an unknown version is deleted and
  // built anew, so a file that has the mark and version 2 but no record of it must not count as
  // ours, or its content would be lost. "Another mark, empty" shows that a foreign mark is enough
  // for a refusal even without a single table.
  const Case cases[] = {
      {"our mark, no records", "CREATE TABLE t (x);PRAGMA user_version = 6;" + mark, false},
      {"our mark, other records",
       "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL);"
       "INSERT INTO schema_migrations VALUES (6, 'six');PRAGMA user_version = 6;" + mark,
       false},
      {"another mark, our records", v6 + "PRAGMA application_id = 7;", false},
      {"another mark, empty", "PRAGMA application_id = 7;", false},
      {"our mark, unknown version without its record",
       "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL);"
       "INSERT INTO schema_migrations VALUES (1, '0001_index.sql');PRAGMA user_version = 2;" + mark,
       false},
      {"no mark, our records (an index of the previous build)", "", true},
      {"our mark, our records", mark, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::testing::TempTree tree;
    const auto path = tree.Path("index.db");
    // Only the files of ours start from the fixture; for the others the plain pool below creates
    // the file, and the script is all it holds.
    if (c.ours) MakeFromFixture("v6.sql", path);
    if (!c.sql.empty()) {
      platform::sqlite::DB made = Look(path);
      ASSERT_TRUE(made.ExecContext(kCtx, c.sql));
      ASSERT_TRUE(made.Close());
    }
    const std::string before = ReadBytes(path);
    auto db = Open(kCtx, path.string());
    if (!c.ours) {
      ASSERT_FALSE(db);
      EXPECT_TRUE(db.error().Message().ends_with("it is left as it is")) << db.error().Message();
      EXPECT_EQ(ReadBytes(path), before);
      EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
      continue;
    }
    ASSERT_TRUE(db) << db.error().Message();
    // Holds for the case that came without a mark as well: opening an index recognised by its
    // records alone writes the mark into it.
    EXPECT_EQ(Int((*db)->write(), "PRAGMA application_id"), kIndexApplicationId);
    EXPECT_EQ(Migrations((*db)->write()), kAllMigrations);
    ASSERT_TRUE((*db)->Close());
  }
}

TEST(OpenTest, EveryIndexCarriesTheMark) {
  // Covers the ways to an open index: created from nothing, migrated from version 1 or 3, and
  // already at version 6, where no migration runs and the mark must be written all the same.
  for (const std::string fixture : {"", "v1.sql", "v3.sql", "v6.sql"}) {
    SCOPED_TRACE(fixture);
    base::testing::TempTree tree;
    const auto path = tree.Path("index.db");
    if (!fixture.empty()) MakeFromFixture(fixture, path);
    auto db = Open(kCtx, path.string());
    ASSERT_TRUE(db) << db.error().Message();
    ASSERT_TRUE((*db)->Close());
    // Read after the close and by a plain pool, so the mark is seen in the file itself and not
    // through a connection of the index.
    platform::sqlite::DB look = Look(path);
    EXPECT_EQ(Int(look, "PRAGMA application_id"), kIndexApplicationId);
    ASSERT_TRUE(look.Close());
    // And opens again as it is.
    auto again = Open(kCtx, path.string());
    ASSERT_TRUE(again) << again.error().Message();
    ASSERT_TRUE((*again)->Close());
  }
}

TEST(OpenTest, NewerIndexErrorCarriesItsFields) {
  base::testing::TempTree tree;
  const auto path = tree.Path("index.db");
  MakeFromFixture("v99.sql", path);
  auto db = Open(kCtx, path.string());
  ASSERT_FALSE(db);
  // As gives null when the error is of another type, so the pointer is asserted before its fields
  // are read. The fields let a caller use the path and both versions without taking the message
  // apart.
  const auto* newer = base::As<NewerIndexError>(db.error());
  ASSERT_NE(newer, nullptr);
  EXPECT_EQ(newer->File, path.string());
  EXPECT_EQ(newer->Found, 99);
  EXPECT_EQ(newer->Supported, 6);
}

TEST(OpenTest, AnIndependentClientFindsTheFreshIndexSound) {
  base::testing::TempTree tree;
  const auto path = tree.Path("index.db");
  auto db = Open(kCtx, path.string());
  ASSERT_TRUE(db) << db.error().Message();
  // A little of everything, so the checks have rows to look at.
  auto filled = sqlwrite::InTransaction(kCtx, (*db)->write(), [](sqlwrite::Transaction& tx) -> base::Result<void> {
    for (const char* sql : {
             "INSERT INTO vaults (id, identifier) VALUES (1, '01JAAAAAAAAAAAAAAAAAAAAAAA')",
             "INSERT INTO sources (id, vault_id, path, kind, size, modified_at) VALUES (1, 1, 'a.md', 'note', 3, 1)",
             "INSERT INTO notes (source_id, vault_id, folded_name, title) VALUES (1, 1, 'a', 'A')",
             "INSERT INTO headings (note_id, line, level, text) VALUES (1, 0, 1, 'Top')",
             "INSERT INTO links (note_id, position, scheme, target, folded_name, role) VALUES (1, 0, 'name', 'b', 'b', 'ref')",
             "INSERT INTO chunks (id, source_id, vault_id, start, length, hash) VALUES (1, 1, 1, 0, 3, 'ab')",
             "INSERT INTO chunks (id, source_id, vault_id, start, length, parent_id, hash) VALUES (2, 1, 1, 0, 3, 1, 'ab')",
             "INSERT OR REPLACE INTO chunks_fts (rowid, text) VALUES (1, 'some words')",
             "INSERT OR REPLACE INTO titles_fts (rowid, text) VALUES (1, 'A')",
             "INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (2, 1, vec_bit(zeroblob(128)))",
             "INSERT INTO change_feeds (vault_id, feed_id) VALUES (1, 'f')",
         }) {
      QUORL_RETURN_IF_ERROR(tx.ExecContext(base::Context::Background(), sql));
    }
    return base::Ok();
  });
  ASSERT_TRUE(filled) << filled.error().Message();
  // The index is closed first, so that the probe gets a file with nothing left in a log.
  ASSERT_TRUE((*db)->Close());

  const testing::ProbeRun probe = testing::RunSqliteProbe(path.string());
  EXPECT_EQ(probe.status, 0) << probe.out;
  // foreign_key_check answers with one row per violation, so the empty section below its heading
  // means there is none. The closing 1 is the single vector row inserted above.
  EXPECT_EQ(probe.out,
            "[version]\nv0.1.9\n"
            "[integrity_check]\nok\n"
            "[foreign_key_check]\n"
            "[user_version]\n6\n"
            "[chunks_vec]\n1\n");
}

// Most of these settings belong to a connection and not to the file, so each pool has to be asked
// for itself. In SQLite's terms temp_store 2 keeps temporary tables in memory, cache_size -65536
// counts KiB and so means 64 MiB, mmap_size 268435456 is 256 MiB, and synchronous 1 is the NORMAL
// that Settings has by default.
TEST(OpenTest, EveryConnectionOfBothPoolsRunsTheSettings) {
  base::testing::TempTree tree;
  auto db = Open(kCtx, tree.Path("index.db").string());
  ASSERT_TRUE(db);
  for (platform::sqlite::DB* pool : {&(*db)->write(), &(*db)->read()}) {
    EXPECT_EQ(Text(*pool, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(Int(*pool, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(Int(*pool, "PRAGMA busy_timeout"), 5000);
    // Only the readers map the file: the writer reads through its cache.
    EXPECT_EQ(Int(*pool, "PRAGMA mmap_size"), pool == &(*db)->write() ? 0 : 268435456);
    EXPECT_EQ(Int(*pool, "PRAGMA temp_store"), 2);
    EXPECT_EQ(Int(*pool, "PRAGMA cache_size"), -65536);
    EXPECT_EQ(Int(*pool, "PRAGMA synchronous"), 1);
  }
  EXPECT_EQ((*db)->write().stats().max_open, 1);
  // Computed from the same processor count as on the machine that runs the test.
  // hardware_concurrency may answer 0 when it cannot tell, and the lower limits of ReadPoolLimits
  // cover that.
  const PoolLimits limits = ReadPoolLimits(static_cast<int>(std::thread::hardware_concurrency()));
  EXPECT_EQ((*db)->read().stats().max_open, limits.max_open);
  EXPECT_EQ((*db)->read().stats().max_idle, limits.max_idle);
  ASSERT_TRUE((*db)->Close());
}

TEST(OpenTest, ReadPoolGrowsWithTheProcessors) {
  struct Case {
    int processors;
    int open;
    int idle;
  };
  // One and two processors hit the lower limits of 4 open and 2 idle. Five shows the halving
  // rounding down, 5 / 2 = 2, and sixteen is past both limits with 16 and 8.
  const Case cases[] = {{1, 4, 2}, {2, 4, 2}, {5, 5, 2}, {16, 16, 8}};
  for (const Case& c : cases) {
    const PoolLimits limits = ReadPoolLimits(c.processors);
    EXPECT_EQ(limits.max_open, c.open) << c.processors;
    EXPECT_EQ(limits.max_idle, c.idle) << c.processors;
  }
}

TEST(OpenTest, WriteTransactionsTakeTheWriteLockAtBegin) {
  base::testing::TempTree tree;
  const auto path = tree.Path("index.db");
  auto db = Open(kCtx, path.string());
  ASSERT_TRUE(db);
  // Begin has to ask for the write lock at once. A deferred transaction would hold no lock until
  // its first statement, the other writer could begin too, and the conflict would surface only in
  // the middle of the work.
  auto tx = sqlwrite::Begin(kCtx, (*db)->write());
  ASSERT_TRUE(tx);
  // Another process's writer, without a busy timeout, finds the lock taken
  // although the transaction has written nothing yet.
  auto other = platform::sqlite::DB::Open(platform::sqlite::NewConnector({path.string(), {}, true}));
  auto busy = other.BeginTx(kCtx);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(sqlwrite::IsBusy(busy.error()));
  // The transaction holds the write pool's single connection, so it is ended before the pool is
  // closed.
  ASSERT_TRUE(tx->Tx().Rollback());
  ASSERT_TRUE(other.Close());
  ASSERT_TRUE((*db)->Close());
}

TEST(OpenTest, QueryLogTracesBothPoolsOnlyWhenClockAndFunctionAreGiven) {
  auto clock = std::make_shared<base::testing::FakeClock>();
  struct Case {
    std::string name;
    Settings settings;
    bool traced;
  };
  auto recorder = std::make_shared<port::plugincalls::testing::RecordedLog>();
  // The recorder is shared by all cases and never emptied, so the traced case has to stay last:
  // after it, the entries it left would make any untraced case fail.
  const Case cases[] = {
      {"no option", {}, false},
      {"no function", {.clock = clock, .log = nullptr}, false},
      {"no clock", {.clock = nullptr, .log = recorder}, false},
      {"both", {.clock = clock, .log = recorder}, true},
  };
  for (const Case& c : cases) {
    base::testing::TempTree tree;
    auto db = Open(kCtx, tree.Path("index.db").string(), c.settings);
    ASSERT_TRUE(db) << c.name;
    // Gives the read pool a statement to trace. Nothing is run on the write pool here; its entries
    // come from the work that Open does itself.
    ASSERT_TRUE((*db)->read().ExecContext(kCtx, "SELECT 1"));
    ASSERT_TRUE((*db)->Close());
    std::set<std::string> pools;
    for (const auto& e : recorder->Entries()) pools.insert(e.Properties.at("pool"));
    if (c.traced) {
      // The traced properties are stored as quoted text, hence the inner quotation marks.
      EXPECT_EQ(pools, (std::set<std::string>{"\"write\"", "\"read\""})) << c.name;
    } else {
      EXPECT_TRUE(pools.empty()) << c.name;
    }
  }
}

TEST(OpenTest, ReportChangesStopsAtTheFirstFullTextTableThatFails) {
  base::testing::TempTree tree;
  auto recorder = std::make_shared<port::plugincalls::testing::RecordedLog>();
  auto db = Open(kCtx, tree.Path("index.db").string(),
                 {.clock = std::make_shared<base::testing::FakeClock>(), .log = recorder});
  ASSERT_TRUE(db);
  DatabaseMaintenance maintenance = (*db)->Maintenance();
  ASSERT_TRUE(maintenance.ReportChanges(kCtx));

  ASSERT_TRUE((*db)->write().ExecContext(kCtx, "DROP TABLE titles_fts"));
  // The recorder also holds the statements of Open, of the successful run and of the DROP; this
  // count marks where the failing run begins.
  const size_t before = recorder->Entries().size();
  auto failed = maintenance.ReportChanges(kCtx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "optimize titles_fts: no such table: titles_fts");
  std::vector<std::string> ran;
  const auto entries = recorder->Entries();
  for (size_t i = before; i < entries.size(); ++i) ran.push_back(entries[i].Properties.at("sql"));
  // The count of sources is below kAnalysedSources, so no analysis follows it. The optimize of
  // titles_fts is traced although it fails, and nothing comes after it: headings_fts, which
  // MergeSettings also names, is not reached.
  EXPECT_EQ(ran, (std::vector<std::string>{
                     "\"SELECT count(*) FROM sources\"",
                     "\"INSERT INTO chunks_fts(chunks_fts) VALUES('optimize')\"",
                     "\"INSERT INTO sections_fts(sections_fts) VALUES('optimize')\"",
                     "\"INSERT INTO titles_fts(titles_fts) VALUES('optimize')\"",
                 }));
  ASSERT_TRUE((*db)->Close());
}

// Statistics of a few rows would mislead the planner once the vault grows;
// an index of many sources is analysed.
TEST(OpenTest, ReportChangesAnalysesOnlyAnIndexOfManySources) {
  base::testing::TempTree tree;
  auto db = Open(kCtx, tree.Path("index.db").string());
  ASSERT_TRUE(db);
  auto& write = (*db)->write();
  ASSERT_TRUE(write.ExecContext(kCtx, "INSERT INTO vaults (identifier) VALUES ('v')"));
  // Adds the sources from..to, both included: the recursion starts at from and adds one as long as
  // i is below to, so (1, 3) gives n1.md, n2.md and n3.md. The vault is number 1 because it is the
  // first row of a fresh table. A failed ASSERT leaves only this lambda, not the test.
  auto add = [&](int64_t from, int64_t to) {
    ASSERT_TRUE(write.ExecContext(kCtx,
                                  "WITH RECURSIVE n(i) AS (SELECT ?1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
                                  "INSERT INTO sources (vault_id, path, kind, size, modified_at) "
                                  "SELECT 1, 'n' || i || '.md', 'note', 1, 1 FROM n",
                                  {from, to}));
  };
  // ANALYZE creates sqlite_stat1 when it first stores statistics. The schema is asked for the
  // table's name, since a query on the table itself would fail as long as it is not there.
  auto analysed = [&] {
    int64_t n = 0;
    auto got = (*db)->read().QueryRowContext(kCtx, "SELECT count(*) FROM sqlite_schema WHERE name = 'sqlite_stat1'").Scan(n);
    EXPECT_TRUE(got);
    return n > 0;
  };
  add(1, 3);
  ASSERT_TRUE((*db)->Maintenance().ReportChanges(kCtx));
  EXPECT_FALSE(analysed());
  // Brings the total from 3 to exactly 1000, so the limit itself must already count as enough.
  add(4, kAnalysedSources);
  ASSERT_TRUE((*db)->Maintenance().ReportChanges(kCtx));
  EXPECT_TRUE(analysed());
  ASSERT_TRUE((*db)->Close());
}

// The merge settings of every full-text table as
// "table:automerge/crisismerge/hashsize", -1 where the table holds none of
// its own.
std::string MergeSettings(platform::sqlite::Querier& db) {
  std::string out;
  for (const char* table : {"chunks_fts", "sections_fts", "titles_fts", "headings_fts"}) {
    const std::string t(table);
    auto option = [&](const char* k) {
      // FTS5 keeps the settings of a table in a companion table named with "_config", one row per
      // key. A key that was never set has no row, the inner SELECT gives NULL, and coalesce turns
      // that into -1.
      return Int(db, "SELECT coalesce((SELECT v FROM " + t + "_config WHERE k = '" + k + "'), -1)");
    };
    // During a bulk load an entry reads "chunks_fts:0/64/100663296 ", the last number being 96 <<
    // 20. The order of the tables and the space after each entry must match what the test below
    // builds as its expectation.
    out += base::Sprintf("%s:%d/%d/%d ", t, option("automerge"), option("crisismerge"), option("hashsize"));
  }
  return out;
}

// A bulk load stops the merges while it runs and puts them back when it
// ends; one that never ended (the process died) is undone by the next open,
// while a fresh index is left with FTS5's own defaults.
TEST(OpenTest, BulkLoadMergeSettingsNeverOutliveTheLoad) {
  base::testing::TempTree tree;
  const std::string path = tree.Path("index.db").string();
  auto settings = [](int automerge, int crisis, int hash) {
    std::string out;
    for (const char* t : {"chunks_fts", "sections_fts", "titles_fts", "headings_fts"}) {
      out += base::Sprintf("%s:%d/%d/%d ", t, automerge, crisis, hash);
    }
    return out;
  };
  auto db = Open(kCtx, path);
  ASSERT_TRUE(db);
  // Open looks at the settings but must not write the usual ones into a table that holds none.
  EXPECT_EQ(MergeSettings((*db)->read()), settings(-1, -1, -1));
  DatabaseMaintenance maintenance = (*db)->Maintenance();
  ASSERT_TRUE(maintenance.StartBulkLoad(kCtx));
  EXPECT_EQ(MergeSettings((*db)->read()), settings(0, kBulkCrisisMerge, kBulkHashSize));
  ASSERT_TRUE(maintenance.EndBulkLoad(kCtx));
  // The end of a load writes the usual values out and does not delete the rows, so the tables now
  // hold 4/16/1048576 and not the -1 of a fresh index.
  EXPECT_EQ(MergeSettings((*db)->read()), settings(kAutomerge, kCrisisMerge, kHashSize));

  ASSERT_TRUE(maintenance.StartBulkLoad(kCtx));
  ASSERT_TRUE((*db)->Close());  // the load never ended
  {
    auto look = Look(path);
    // Shows that the close did not undo the load's settings and that they live in the file. Were
    // this read through Open, they would already be restored and the restoring would go untested.
    EXPECT_EQ(MergeSettings(look), settings(0, kBulkCrisisMerge, kBulkHashSize));
    ASSERT_TRUE(look.Close());
  }
  auto again = Open(kCtx, path);
  ASSERT_TRUE(again);
  EXPECT_EQ(MergeSettings((*again)->read()), settings(kAutomerge, kCrisisMerge, kHashSize));
  ASSERT_TRUE((*again)->Close());
}

// The indexes a bulk load builds at its end are gone only while it runs;
// after one that never ended (the process died) the next open builds them
// again, each as the schema made it.
TEST(OpenTest, TheIndexesABulkLoadDropsComeBack) {
  base::testing::TempTree tree;
  const std::string path = tree.Path("index.db").string();
  // Lists each index with the statement that made it, so that one rebuilt under the right name but
  // over other columns is noticed. Indexes that SQLite makes itself for a UNIQUE or PRIMARY KEY
  // have no SQL text and are left out.
  const std::string indexes =
      "SELECT group_concat(name || ': ' || sql, char(10)) FROM "
      "(SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY name)";
  // group_concat over no rows gives NULL; coalesce makes that the empty text expected while the
  // load runs.
  const std::string deferred =
      "SELECT coalesce(group_concat(name, ' '), '') FROM (SELECT name FROM sqlite_schema WHERE name IN "
      "('chunks_by_hash', 'links_by_name', 'links_by_target') ORDER BY name)";
  auto db = Open(kCtx, path);
  ASSERT_TRUE(db);
  const std::string fresh = Text((*db)->read(), indexes);
  EXPECT_EQ(Text((*db)->read(), deferred), "chunks_by_hash links_by_name links_by_target");
  DatabaseMaintenance maintenance = (*db)->Maintenance();
  ASSERT_TRUE(maintenance.StartBulkLoad(kCtx));
  EXPECT_EQ(Text((*db)->read(), deferred), "");
  // The chunks' other indexes serve the look-ups of a save or a search
  // during the load.
  EXPECT_EQ(Int((*db)->read(), "SELECT count(*) FROM sqlite_schema WHERE name GLOB 'chunks_by_*'"), 4);
  ASSERT_TRUE(maintenance.EndBulkLoad(kCtx));
  // The whole listing is compared, not just the three names, so the load may neither lose nor
  // alter nor add an index.
  EXPECT_EQ(Text((*db)->read(), indexes), fresh);

  ASSERT_TRUE(maintenance.StartBulkLoad(kCtx));
  ASSERT_TRUE((*db)->Close());  // the load never ended
  {
    auto look = Look(path);
    EXPECT_EQ(Text(look, deferred), "");
    ASSERT_TRUE(look.Close());
  }
  auto again = Open(kCtx, path);
  ASSERT_TRUE(again);
  // Here EndBulkLoad never ran, so the indexes can only have come back through Open.
  EXPECT_EQ(Text((*again)->read(), indexes), fresh);
  ASSERT_TRUE((*again)->Close());
}

// A statement that names its index (INDEXED BY) fails while that index is
// gone, so none of the index's statements may name one a bulk load drops.
TEST(OpenTest, NoStatementNamesAnIndexABulkLoadDrops) {
  base::testing::TempTree tree;
  auto db = Open(kCtx, tree.Path("index.db").string());
  ASSERT_TRUE(db);
  const std::string indexes =
      "SELECT group_concat(name, ' ') FROM "
      "(SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY name)";
  // Splits the listing at white space, which works because no index name here contains any; the
  // sets make the comparison below independent of order.
  auto words = [](const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.insert(w);
    return out;
  };
  const std::set<std::string> before = words(Text((*db)->read(), indexes));
  DatabaseMaintenance maintenance = (*db)->Maintenance();
  ASSERT_TRUE(maintenance.StartBulkLoad(kCtx));
  // The dropped indexes are found by comparing the schema before and during a load, not from a
  // fixed list, so an index that a load drops in future is covered without a change here.
  const std::set<std::string> during = words(Text((*db)->read(), indexes));
  ASSERT_TRUE(maintenance.EndBulkLoad(kCtx));
  ASSERT_TRUE((*db)->Close());
  std::set<std::string> dropped;
  for (const std::string& name : before) {
    if (!during.contains(name)) dropped.insert(name);
  }
  // With nothing dropped, every check below would pass without proving anything.
  ASSERT_FALSE(dropped.empty());
  // The embedded files of each package that are to be scanned. The list is kept by hand: the SQL
  // of a package is checked only if it stands here.
  const platform::embed::Files* packages[] = {
      &EmbeddedFiles(),          &changefeed::EmbeddedFiles(),      &chunk::EmbeddedFiles(),
      &note::EmbeddedFiles(),    &operationresult::EmbeddedFiles(), &opentabs::EmbeddedFiles(),
      &searchpolicy::EmbeddedFiles(), &vault::EmbeddedFiles(),    &version::EmbeddedFiles(),
      &wordmatch::EmbeddedFiles(),
  };
  int naming = 0;  // statements that name an index at all: the scan reads them
  for (const platform::embed::Files* files : packages) {
    for (const platform::embed::File& file : files->all()) {
      // Lower case, each run of spaces and line ends one space.
      std::string text;
      for (const char c : file.data) {
        // The cast to unsigned char is needed because tolower and isspace are undefined for
        // negative values, which a plain char takes for bytes above 127.
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (std::isspace(static_cast<unsigned char>(lower))) {
          // Spaces at the start are dropped and a run becomes one, so "INDEXED  BY" with a line
          // end before the name still reads "indexed by name" and one search finds it however it
          // is laid out.
          if (!text.empty() && text.back() != ' ') text += ' ';
        } else {
          text += lower;
        }
      }
      for (size_t at = text.find("indexed by "); at != std::string::npos; at = text.find("indexed by ", at + 1)) {
        ++naming;
        const size_t from = at + std::string_view("indexed by ").size();
        // The name ends at the next space, semicolon or bracket. If the text ends with the name,
        // find_first_of gives npos, and substr cuts the very large length down to what is left.
        const std::string name = text.substr(from, text.find_first_of(" ;)", from) - from);
        EXPECT_FALSE(dropped.contains(name)) << file.name << " names " << name;
      }
    }
  }
  // Proves that the scan works at all: if the folding or the search broke, no name would be found
  // and the expectations above would never run.
  EXPECT_GT(naming, 0);
}

TEST(OpenTest, RemoveIndexFiles) {
  base::testing::TempTree tree({
      base::testing::File("index.db", "db"),
      base::testing::File("index.db-shm", "shm"),  // no -wal: that is no failure
      base::testing::Folder("busy.db"),
  });
  // Goes on to the "-shm" file although there is no "-wal" between them, so an absent file must
  // not end the deletion early.
  ASSERT_TRUE(RemoveIndexFiles(tree.Path("index.db").string()));
  EXPECT_FALSE(std::filesystem::exists(tree.Path("index.db")));
  EXPECT_FALSE(std::filesystem::exists(tree.Path("index.db-shm")));

  // A folder stands where the index file should be, which makes the deletion fail. Only the start
  // of the message is compared, because what follows the path is the system's own wording.
  auto failed = RemoveIndexFiles(tree.Path("busy.db").string());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("delete the index " + tree.Path("busy.db").string() + ": "))
      << failed.error().Message();
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index
