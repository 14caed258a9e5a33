// A fresh index in a temporary folder for the tests of the index and of what
// uses it, with plain SQL for setting up rows and reading them back past the
// code under test; and IndexTest, the fixture of the index's repository
// tests, which also keeps the text of every statement run.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/open.h"
#include "platform/sqlite/db.h"

namespace quorl::core::kernel::adapter::index::testing {

// The vaults the index tests register notes and sources of.
inline const shared::note::domain::VaultID kV1("V1");
inline const shared::note::domain::VaultID kV2("V2");

class TempIndex {
 public:
  explicit TempIndex(const Settings& settings = {}) {
    auto db = Open(base::Context::Background(), tree_.Path("index.db").string(), settings);
    EXPECT_TRUE(db) << db.error().Message();
    if (db) db_ = *db;
  }
  ~TempIndex() {
    if (db_) {
      EXPECT_TRUE(db_->Close());
    }
  }
  TempIndex(const TempIndex&) = delete;
  TempIndex& operator=(const TempIndex&) = delete;

  // Whether the index opened; a failure to open has failed the test.
  explicit operator bool() const { return db_ != nullptr; }
  DB& db() { return *db_; }
  const std::shared_ptr<DB>& shared() const { return db_; }
  platform::sqlite::DB& read() { return db_->read(); }
  platform::sqlite::DB& write() { return db_->write(); }
  std::string path() const { return tree_.Path("index.db").string(); }

  // Runs sql on the write connection; a failure fails the test.
  void Exec(const std::string& sql, const platform::sqlite::Args& args = {}) {
    auto done = db_->write().ExecContext(base::Context::Background(), sql, args);
    EXPECT_TRUE(done) << sql << ": " << done.error().Message();
  }

  // The one value of a one-row, one-column query, as text ("" for NULL);
  // a failure fails the test.
  std::string Text(const std::string& sql, const platform::sqlite::Args& args = {}) {
    std::optional<std::string> value;
    auto got = db_->write().QueryRowContext(base::Context::Background(), sql, args).Scan(value);
    EXPECT_TRUE(got) << sql << ": " << got.error().Message();
    return value.value_or("");
  }

  int64_t Int(const std::string& sql, const platform::sqlite::Args& args = {}) {
    int64_t value = 0;
    auto got = db_->write().QueryRowContext(base::Context::Background(), sql, args).Scan(value);
    EXPECT_TRUE(got) << sql << ": " << got.error().Message();
    return value;
  }

  // The one integer of a one-row query on the read pool; -1 after a
  // failure, which fails the test.
  int64_t Count(const std::string& sql, const platform::sqlite::Args& args = {}) {
    int64_t n = -1;
    auto got = db_->read().QueryRowContext(base::Context::Background(), sql, args).Scan(n);
    EXPECT_TRUE(got) << sql << ": " << (got ? "" : got.error().Message());
    return n;
  }

  // The first column of every row on the read pool, as text (NULL as
  // "NULL"); a failure fails the test.
  std::vector<std::string> Column(const std::string& sql, const platform::sqlite::Args& args = {}) {
    std::vector<std::string> out;
    auto rows = db_->read().QueryContext(base::Context::Background(), sql, args);
    EXPECT_TRUE(rows) << sql << ": " << (rows ? "" : rows.error().Message());
    if (!rows) return out;
    auto all = platform::sqlite::Collect<std::optional<std::string>>(*rows);
    EXPECT_TRUE(all) << sql << ": " << (all ? "" : all.error().Message());
    if (!all) return out;
    for (auto& v : *all) out.push_back(v.value_or("NULL"));
    return out;
  }

 private:
  base::testing::TempTree tree_;
  std::shared_ptr<DB> db_;
};

// A large chunk holding one small chunk per text; its own text is the texts,
// each followed by "|".
inline chunk::Chunk Passage(const std::vector<std::string>& texts) {
  chunk::Chunk large;
  for (const std::string& t : texts) {
    large.Small.push_back(chunk::Chunk{large.Length, static_cast<int64_t>(t.size()), "", t, {}, {}});
    large.Text += t + "|";
    large.Length += static_cast<int64_t>(t.size()) + 1;
  }
  return large;
}

// A TempIndex holding the vaults V1 and V2 (rows 1 and 2), with the text of
// every statement run since the last ClearTrace and the number of changes
// the feed has published.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(index_);
    db_ = index_.shared();
    Exec("INSERT INTO vaults (id, identifier) VALUES (1, 'V1'), (2, 'V2')");
    publishing_ = db_->feed()->WatchAll([this] { ++published_; });
  }

  void Exec(const std::string& sql, const platform::sqlite::Args& args = {}) { index_.Exec(sql, args); }
  std::vector<std::string> Column(const std::string& sql, const platform::sqlite::Args& args = {}) {
    return index_.Column(sql, args);
  }
  int64_t Count(const std::string& sql, const platform::sqlite::Args& args = {}) { return index_.Count(sql, args); }
  // The index file, for a second opening of it.
  std::string IndexPath() const { return index_.path(); }

  void ClearTrace() {
    std::lock_guard lock(trace_mu_);
    traced_.clear();
  }
  // How many statements run since ClearTrace hold text (as JSON text).
  int Traced(const std::string& text) {
    std::lock_guard lock(trace_mu_);
    int n = 0;
    for (const std::string& sql : traced_) n += sql.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  const base::Context ctx_ = base::Context::Background();
  // Declared before the index, which logs into them until it is closed.
  std::mutex trace_mu_;
  std::vector<std::string> traced_;
  std::atomic<int> published_{0};
  base::Listening publishing_;  // counts into published_

 private:
  // Keeps the text of each statement in the fixture's traced_.
  class StatementTexts final : public index::QueryLog {
   public:
    explicit StatementTexts(IndexTest& test) : test_(test) {}
    base::Result<void> Execute(domain::logs::Entry entry) const override {
      std::lock_guard lock(test_.trace_mu_);
      auto sql = entry.Properties.find("sql");
      if (sql != entry.Properties.end()) test_.traced_.push_back(sql->second);
      return base::Ok();
    }

   private:
    IndexTest& test_;
  };
  Settings Trace() {
    return {.clock = std::make_shared<base::testing::FakeClock>(), .log = std::make_shared<const StatementTexts>(*this)};
  }

  TempIndex index_{Trace()};

 protected:
  std::shared_ptr<DB> db_;
};

}  // namespace quorl::core::kernel::adapter::index::testing
