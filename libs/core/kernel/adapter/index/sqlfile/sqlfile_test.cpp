#include "core/kernel/adapter/index/sqlfile/sqlfile.h"

#include <gtest/gtest.h>

#include "core/kernel/adapter/index/sqlfile/test_files.h"

namespace quorl::core::kernel::adapter::index::sqlfile {

const platform::embed::Files& TestFiles();

namespace {

using TestStatements = Statements<kTestFilesNames, TestFiles>;

// A name with no file is found nowhere, so Name's compile-time check
// (which calls a function that is not constexpr then) stops the build.
static_assert(internal::Find(kTestFilesNames, "count") == 0);
static_assert(internal::Find(kTestFilesNames, "nothing") == kTestFilesNames.size());
static_assert(internal::Find(kTestFilesNames, "coun") == kTestFilesNames.size());
static_assert(internal::Find(kTestFilesNames, "count.sql") == kTestFilesNames.size());

TEST(SqlFileTest, ReadsTheStatementTrimmed) {
  auto text = Read(TestFiles(), "sql", "count");
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(*text, "-- Counts the rows.\n\n  SELECT count(*) FROM t");
}

TEST(SqlFileTest, NamedStatementIsTheTrimmedFile) {
  const TestStatements::Name name = "count";
  EXPECT_EQ(name.view(), "count");
  EXPECT_EQ(TestStatements::Text(name), "-- Counts the rows.\n\n  SELECT count(*) FROM t");
}

TEST(SqlFileTest, MissingFileIsAnErrorNotAStatement) {
  for (const std::string name : {"nothing", "say \"hi\""}) {
    auto text = Read(TestFiles(), "sql", name);
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error().Message(), "open sql/" + name + ".sql: file does not exist");
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::sqlfile
