#include "core/kernel/adapter/index/sqlfile/sqlfile.h"

#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"
#include "platform/sqlite/db.h"
#include "platform/sqlite/sqlite_driver.h"

namespace quorl::core::kernel::adapter::index::sqlfile {

const platform::embed::Files& TestFiles();

namespace {

TEST(SqlFileTest, ReadsTheStatementTrimmed) {
  EXPECT_EQ(Read(TestFiles(), "sql", "count"), "-- Counts the rows.\n\n  SELECT count(*) FROM t");
}

TEST(SqlFileTest, MissingFileGivesAStatementThatFailsNamingIt) {
  base::testing::TempTree tree;
  auto db = platform::sqlite::DB::Open(platform::sqlite::NewConnector({tree.Path("t.db").string()}));
  const auto ctx = base::Context::Background();
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"nothing", "no such table: sqlfile: read nothing: open sql/nothing.sql: file does not exist"},
      // A double quote in the message stays inside the one quoted name.
      {"say \"hi\"", "no such table: sqlfile: read say \"hi\": open sql/say \"hi\".sql: file does not exist"},
  };
  for (const Case& c : cases) {
    const std::string statement = Read(TestFiles(), "sql", c.name);
    auto run = db.ExecContext(ctx, statement);
    ASSERT_FALSE(run) << statement;
    EXPECT_EQ(run.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::sqlfile
