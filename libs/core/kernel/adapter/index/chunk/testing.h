// An index in a temporary folder for the tests of the index's repositories,
// with helpers that read the tables back and the text of every statement
// run since the last ClearTrace.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/open.h"

namespace quorl::core::kernel::adapter::index::testing {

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

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto trace = WithQueryLog(std::make_shared<base::testing::FakeClock>(), [this](const domain::logs::Entry& e) {
      std::lock_guard lock(trace_mu_);
      auto sql = e.Properties.find("sql");
      if (sql != e.Properties.end()) traced_.push_back(sql->second);
    });
    auto db = Open(ctx_, tree_.Path("index.db").string(), {trace});
    ASSERT_TRUE(db) << db.error().Message();
    db_ = *db;
    Exec("INSERT INTO vaults (id, identifier) VALUES (1, 'V1'), (2, 'V2')");
    db_->feed()->OnPublish([this] { ++published_; });
  }
  void TearDown() override {
    if (db_) {
      ASSERT_TRUE(db_->Close());
    }
  }

  void Exec(const std::string& sql, const platform::sqlite::Args& args = {}) {
    auto done = db_->write().ExecContext(ctx_, sql, args);
    ASSERT_TRUE(done) << sql << ": " << done.error().Message();
  }

  // The first column of every row, as text (NULL as "NULL").
  std::vector<std::string> Column(const std::string& sql, const platform::sqlite::Args& args = {}) {
    std::vector<std::string> out;
    auto rows = db_->read().QueryContext(ctx_, sql, args);
    EXPECT_TRUE(rows) << sql << ": " << (rows ? "" : rows.error().Message());
    if (!rows) return out;
    while (rows->Next()) {
      std::optional<std::string> v;
      EXPECT_TRUE(rows->Scan(v));
      out.push_back(v.value_or("NULL"));
    }
    EXPECT_FALSE(rows->Err()) << rows->Err().Message();
    return out;
  }

  int64_t Count(const std::string& sql, const platform::sqlite::Args& args = {}) {
    int64_t n = -1;
    auto got = db_->read().QueryRowContext(ctx_, sql, args).Scan(n);
    EXPECT_TRUE(got) << sql << ": " << (got ? "" : got.error().Message());
    return n;
  }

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
  std::mutex trace_mu_;
  std::vector<std::string> traced_;
  base::testing::TempTree tree_;
  std::shared_ptr<DB> db_;
  std::atomic<int> published_{0};
};

}  // namespace quorl::core::kernel::adapter::index::testing
