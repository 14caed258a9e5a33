// Index files for tests, made from the fixtures in testdata/versions.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/context.h"
#include "platform/sqlite/db.h"
#include "platform/sqlite/sqlite_driver.h"

namespace quorl::core::kernel::adapter::index::testing {

inline std::filesystem::path FixturePath(const std::string& name) {
  return std::filesystem::path(QUORL_SOURCE_DIR) / "libs/core/kernel/adapter/index/testdata/versions" / name;
}

// The file's bytes; "" when it cannot be read.
inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Makes the file at path from the fixture name: a ".sql" fixture is run by a
// plain connection (no pragmas, so the file keeps a rollback journal and
// stable bytes); any other fixture is copied as it is.
inline void MakeFromFixture(const std::string& name, const std::filesystem::path& path) {
  const std::string text = ReadBytes(FixturePath(name));
  ASSERT_FALSE(text.empty()) << "no fixture " << name;
  if (!name.ends_with(".sql")) {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  auto db = platform::sqlite::DB::Open(platform::sqlite::NewConnector({path.string()}));
  auto made = db.ExecContext(base::Context::Background(), text);
  ASSERT_TRUE(made) << name << ": " << made.error().Message();
  ASSERT_TRUE(db.Close());
}

}  // namespace quorl::core::kernel::adapter::index::testing
