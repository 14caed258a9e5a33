#include "platform/sqlite/page_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "base/testing/temp_tree.h"

namespace quorl::platform::sqlite {
namespace {

// A blob's size and hash: a failed comparison prints these, not the bytes.
std::string Digest(const std::string& blob) {
  return std::to_string(blob.size()) + ":" + std::to_string(std::hash<std::string>{}(blob));
}

// A connection of its own, straight on SQLite, so that each test chooses the
// file settings that reach the cache's corners.
class Conn {
 public:
  explicit Conn(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    Exec("PRAGMA cache_size(-65536)");
  }
  ~Conn() { sqlite3_close(db_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }
  std::string Text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return out;
  }
  // Rows as the table holds them: id to the digest of its blob.
  std::map<int64_t, std::string> Rows() {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, "SELECT id, b FROM t ORDER BY id", -1, &stmt, nullptr), SQLITE_OK);
    std::map<int64_t, std::string> out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, 1));
      out[sqlite3_column_int64(stmt, 0)] =
          Digest(std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, 1))));
    }
    sqlite3_finalize(stmt);
    return out;
  }
  // Writes the row and answers the digest the table should then hold for it.
  std::string Put(int64_t id, const std::string& blob) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO t (id, b) VALUES (?1, ?2)", -1, &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(stmt, 1, id);
    sqlite3_bind_blob(stmt, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    return Digest(blob);
  }
  // Bytes the connection's page cache holds.
  int64_t CacheUsed() {
    int used = 0;
    int high = 0;
    EXPECT_EQ(sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_USED, &used, &high, 0), SQLITE_OK);
    return used;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string Blob(std::mt19937_64& rng, size_t size) {
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

class PageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UsePageCache()); }
  std::string Path() const { return tree_.Path("db.sqlite").string(); }
  base::testing::TempTree tree_;
};

// Pages a transaction appended after a savepoint that was then undone lie
// past the end of the file at commit: they must leave the cache then, or a
// later growth of the file would meet them again.
TEST_F(PageCacheTest, PagesPastTheEndLeaveTheCacheAtCommit) {
  Conn c(Path());
  c.Exec("PRAGMA journal_mode(WAL)");
  c.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)");
  std::mt19937_64 rng(7);
  std::map<int64_t, std::string> want;
  c.Exec("BEGIN");
  for (int64_t i = 0; i < 200; ++i) want[i] = c.Put(i, Blob(rng, 3000));
  c.Exec("COMMIT");
  const int64_t before = c.CacheUsed();

  c.Exec("BEGIN");
  c.Exec("SAVEPOINT grown");
  for (int64_t i = 1000; i < 3000; ++i) c.Put(i, Blob(rng, 3000));
  EXPECT_GT(c.CacheUsed(), before + (4 << 20));
  c.Exec("ROLLBACK TO grown");
  c.Exec("RELEASE grown");
  c.Exec("COMMIT");
  EXPECT_LT(c.CacheUsed(), before + (1 << 20));

  // The file grows again into the same page numbers with other content.
  c.Exec("BEGIN");
  for (int64_t i = 1000; i < 3000; ++i) want[i] = c.Put(i, Blob(rng, 2500));
  c.Exec("COMMIT");
  EXPECT_EQ(c.Rows(), want);
  EXPECT_EQ(c.Text("PRAGMA integrity_check"), "ok");
}

// Writes, undone savepoints, rollbacks, a shrinking file (incremental
// vacuum) and a second connection changing the file under the first: what
// each connection reads matches what was committed.
TEST_F(PageCacheTest, ConnectionsReadWhatWasCommittedThroughGrowthAndShrinking) {
  {
    Conn setup(Path());
    setup.Exec("PRAGMA auto_vacuum(INCREMENTAL)");
    setup.Exec("PRAGMA journal_mode(WAL)");
    setup.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)");
  }
  Conn a(Path());
  Conn b(Path());
  std::mt19937_64 rng(11);
  std::map<int64_t, std::string> want;
  for (int round = 0; round < 40; ++round) {
    Conn& c = (rng() % 3 == 0) ? b : a;
    std::map<int64_t, std::string> next = want;
    c.Exec("BEGIN");
    const int writes = 20 + static_cast<int>(rng() % 200);
    for (int w = 0; w < writes; ++w) {
      const int64_t id = static_cast<int64_t>(rng() % 800);
      // Small rows, rows of a page or two, and rows over many pages.
      const size_t size = std::array<size_t, 3>{40, 5000, 40000}[rng() % 3];
      next[id] = c.Put(id, Blob(rng, size));
    }
    if (rng() % 2 == 0) {
      c.Exec("SAVEPOINT s");
      for (int w = 0; w < 50; ++w) c.Put(1000 + w, Blob(rng, 20000));
      c.Exec("ROLLBACK TO s");
      c.Exec("RELEASE s");
    }
    if (rng() % 3 == 0) {
      for (auto it = next.begin(); it != next.end();) {
        if (rng() % 2 == 0) {
          c.Exec("DELETE FROM t WHERE id = " + std::to_string(it->first));
          it = next.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (rng() % 5 == 0) {
      c.Exec("ROLLBACK");
    } else {
      c.Exec("COMMIT");
      want = std::move(next);
    }
    if (rng() % 4 == 0) c.Exec("PRAGMA incremental_vacuum");
    ASSERT_EQ(a.Rows(), want) << "round " << round;
    ASSERT_EQ(b.Rows(), want) << "round " << round;
  }
  EXPECT_EQ(a.Text("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace quorl::platform::sqlite
