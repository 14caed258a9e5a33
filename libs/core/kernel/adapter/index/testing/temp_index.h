// A fresh index in a temporary folder for repository tests, with plain SQL
// for setting up rows and reading them back past the repository under test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/open.h"
#include "platform/sqlite/db.h"

namespace quorl::core::kernel::adapter::index::testing {

class TempIndex {
 public:
  explicit TempIndex(const std::vector<Option>& options = {}) {
    auto db = Open(base::Context::Background(), tree_.Path("index.db").string(), options);
    EXPECT_TRUE(db) << db.error().Message();
    if (db) db_ = *db;
  }
  ~TempIndex() {
    if (db_) EXPECT_TRUE(db_->Close());
  }
  TempIndex(const TempIndex&) = delete;
  TempIndex& operator=(const TempIndex&) = delete;

  DB& db() { return *db_; }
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

 private:
  base::testing::TempTree tree_;
  std::shared_ptr<DB> db_;
};

}  // namespace quorl::core::kernel::adapter::index::testing
