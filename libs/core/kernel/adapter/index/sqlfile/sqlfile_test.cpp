/*
 * Tests reading and expanding statements against a small set of embedded test files. The lookup by
 * name is checked at compile time with static_assert; Read, Text and ExpandParts are checked at
 * run time. Expected texts and error messages are compared in full in nearly all cases, so a
 * change of wording or white space in the code or the test files shows up here.
 */
#include "core/kernel/adapter/index/sqlfile/sqlfile.h"

#include <gtest/gtest.h>

#include "core/kernel/adapter/index/sqlfile/test_files.h"

namespace quorl::core::kernel::adapter::index::sqlfile {

// Declared outside the unnamed namespace below; inside it, this would name a different function,
// local to this file.
const platform::embed::Files& TestFiles();

namespace {

using TestStatements = Statements<kTestFilesNames, TestFiles>;

// A name with no file is found nowhere, so Name's compile-time check
// (which calls a function that is not constexpr then) stops the build.
static_assert(internal::Find(kTestFilesNames, "count") == 0);
// A name must match the whole file name between folder and suffix: neither the beginning of a name
// nor a name with its suffix is accepted.
static_assert(internal::Find(kTestFilesNames, "nothing") == kTestFilesNames.size());
static_assert(internal::Find(kTestFilesNames, "coun") == kTestFilesNames.size());
static_assert(internal::Find(kTestFilesNames, "count.sql") == kTestFilesNames.size());
// A part is no statement.
static_assert(internal::Find(kTestFilesNames, "part/under") == kTestFilesNames.size());

TEST(SqlFileTest, ReadsTheStatementTrimmed) {
  auto text = Read(TestFiles(), "sql", "count");
  ASSERT_TRUE(text) << text.error().Message();
  // The opening comment of a statement stays in its text; only parts lose theirs. Trimming touches
  // the two ends, so the blank line and the indent remain.
  EXPECT_EQ(*text, "-- Counts the rows.\n\n  SELECT count(*) FROM t");
}

TEST(SqlFileTest, NamedStatementIsTheTrimmedFile) {
  const TestStatements::Name name = "count";
  EXPECT_EQ(name.view(), "count");
  EXPECT_EQ(TestStatements::Text(name), "-- Counts the rows.\n\n  SELECT count(*) FROM t");
}

TEST(SqlFileTest, MissingFileIsAnErrorNotAStatement) {
  // The second name holds quotes, which must appear in the message as they are, without escapes.
  for (const std::string name : {"nothing", "say \"hi\""}) {
    auto text = Read(TestFiles(), "sql", name);
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error().Message(), "open sql/" + name + ".sql: file does not exist");
  }
}

// The outer parentheses are added by the expansion. {x} belongs to the JSON path and stays,
// because an input is written with digits.
constexpr std::string_view kUnder =
    "(substr(p, 1, length(?1)) = ?1\n  AND kind IN (SELECT value FROM json_each(json_array(?2, ','), '$.{x}')))";

TEST(SqlFileTest, APartCallReadsAsThePartWithItsArguments) {
  const TestStatements::Name name = "filtered";
  EXPECT_EQ(TestStatements::Text(name), "-- Rows under a prefix.\nSELECT p FROM t WHERE ok AND " + std::string(kUnder));
  // As written, the file keeps its call.
  auto raw = Read(TestFiles(), "sql", "filtered");
  ASSERT_TRUE(raw) << raw.error().Message();
  // Read does not expand, and the comma inside json_array does not split the second argument.
  EXPECT_TRUE(raw->ends_with("{{under(?1, json_array(?2, ','))}}")) << *raw;
}

TEST(SqlFileTest, EachCallExpandsApart) {
  // White space around the name and the arguments is dropped. The quoted '(,' neither opens a
  // parenthesis nor separates arguments.
  auto got = ExpandParts(TestFiles(), "a {{ under( ?1 , json_array(?2, ',') ) }} b {{under(?3, '(,')}}");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "a " + std::string(kUnder) +
                      " b (substr(p, 1, length(?3)) = ?3\n  AND kind IN (SELECT value FROM json_each('(,', '$.{x}')))");
  // An input outside a part is plain text and passes through.
  auto none = ExpandParts(TestFiles(), "SELECT '{1}' FROM t");
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_EQ(*none, "SELECT '{1}' FROM t");
}

TEST(SqlFileTest, ACallThatDoesNotFitItsPartIsRefused) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"{{missing(?1)}}", "the part call \"missing(?1)\": open sql/part/missing.sql: file does not exist"},
      {"{{under(?1)}}", "the part under reads input {2}, the call gives 1"},
      {"{{under(?1, ?2, ?3)}}", "the part under reads no input {3}, the call gives 3"},
      {"{{under(?1, , ?2)}}", "the part call \"under(?1, , ?2)\": an empty argument"},
      {"{{under(?1, f(?2)}}", "the part call \"under(?1, f(?2)\": unbalanced parentheses or quotes"},
      {"{{under}}", "the part call \"under\" is not written part(arguments)"},
      {"x {{under(?1, ?2)", "the part call at byte 2 is not closed"},
      {"{{nested()}}", "the part call \"nested()\": the part nested calls a part"},
  };
  // The case with f(?2 ends in a parenthesis and so looks like a complete call; the missing one is
  // noticed only when the arguments are split. The unclosed call is reported at byte 2 because "x
  // " comes before it.
  for (const auto& c : cases) {
    auto got = ExpandParts(TestFiles(), c.text);
    ASSERT_FALSE(got) << c.text << " -> " << *got;
    EXPECT_EQ(got.error().Message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::sqlfile
