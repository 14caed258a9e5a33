/*
 * Checks the lookups against a small table that TestFiles supplies from elsewhere. The tests
 * compare names, bytes and folder entries with the exact expected values. Failures are checked by
 * error kind, and for one missing file also by message.
 */
#include "platform/embed/embed.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "platform/syserror.h"

namespace quorl::platform::embed {

const Files& TestFiles();

namespace {

TEST(EmbedTest, GeneratedTableHoldsEveryFileSortedWithExactBytes) {
  const Files& files = TestFiles();
  std::vector<std::string_view> names;
  for (const File& f : files.all()) names.push_back(f.name);
  // The list is in bytewise order, which the binary search in ReadFile relies on.
  EXPECT_EQ(names, (std::vector<std::string_view>{"a/bin.dat", "a/one.sql", "b/empty.sql", "b/naïve q.txt",
                                                 "top.txt"}));
  // The length is given because a plain literal would end at the zero byte and compare as "x".
  EXPECT_EQ(*files.ReadFile("a/bin.dat"), std::string_view("x\0y", 3));
  EXPECT_EQ(*files.ReadFile("a/one.sql"), "-- one\nSELECT 1;\n");
  // An empty file is found and has no bytes, unlike a missing one, which fails.
  EXPECT_EQ(*files.ReadFile("b/empty.sql"), "");
  EXPECT_EQ(*files.ReadFile("b/naïve q.txt"), "ü");
}

TEST(EmbedTest, MissingFileIsNotExist) {
  auto got = TestFiles().ReadFile("a/two.sql");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "open a/two.sql: file does not exist");
  EXPECT_TRUE(base::Is(got.error(), ErrNotExist()));
  EXPECT_FALSE(TestFiles().ReadFile("a"));  // a folder is no file
}

TEST(EmbedTest, ReadDirListsDirectEntriesInOrder) {
  const Files& files = TestFiles();
  EXPECT_EQ(*files.ReadDir(""), (std::vector<std::string>{"a", "b", "top.txt"}));
  EXPECT_EQ(*files.ReadDir("a"), (std::vector<std::string>{"bin.dat", "one.sql"}));
  // A trailing slash is dropped before matching, so "b/" lists the same as "b".
  EXPECT_EQ(*files.ReadDir("b/"), (std::vector<std::string>{"empty.sql", "naïve q.txt"}));
  auto none = files.ReadDir("c");
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrNotExist()));
  // Without files even the top folder holds nothing, which counts as not existing.
  EXPECT_FALSE(Files().ReadDir(""));
}

}  // namespace
}  // namespace quorl::platform::embed
