/*
 * Pins down what callers can observe of the parser: the exact issue texts and places, node
 * offsets, tree shapes, and the limits on size and depth. Most tests flatten a result into one
 * string, either the joined issues or the printed tree, and compare it whole, so any change in
 * wording, order or position shows up. The last test instead feeds long repetitive texts on a
 * small stack and asks only that parsing returns with an issue.
 */
#include "shared/cel/parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/testing/small_stack.h"
#include "shared/cel/debug.h"

namespace quorl::shared::cel {
namespace {

// Joins the issues as "line:column message" with " | " between them, in the order found. Lines
// count from 1 and columns from 0. An empty string means the text parsed, which the limit and
// number tests rely on.
std::string Issues(const ParseResult& r) {
  std::string out;
  for (const Issue& i : r.issues) {
    if (!out.empty()) out += " | ";
    out += std::to_string(i.location.line) + ":" + std::to_string(i.location.column) + " " + i.message;
  }
  return out;
}

TEST(ParserTest, IssuesInTheShapesTheirReadersExpect) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Places are where the parser stood when it gave up. The text words("a" has nine characters, so
  // its missing parenthesis is reported at column 9, just past the end.
  const Case cases[] = {
      {"words(\"a\"", "1:9 Syntax error: missing ')' at '<EOF>'"},
      {"a # b", "1:2 Syntax error: token recognition error at: '#' | 1:4 Syntax error: extraneous input 'b' expecting <EOF>"},
      // One issue per refused character; lexing goes on after each.
      {"a ## b", "1:2 Syntax error: token recognition error at: '#' | 1:3 Syntax error: token recognition error at: '#' | "
                 "1:5 Syntax error: extraneous input 'b' expecting <EOF>"},
      {"a & b", "1:2 Syntax error: token recognition error at: '&' | 1:4 Syntax error: extraneous input 'b' expecting <EOF>"},
      {"a b c", "1:2 Syntax error: mismatched input 'b' expecting <EOF>"},
      {"a &&", "1:4 Syntax error: mismatched input '<EOF>' expecting {'[', '{', '(', '.', '-', '!', 'true', 'false', "
               "'null', NUM_FLOAT, NUM_INT, NUM_UINT, STRING, BYTES, IDENTIFIER}"},
      {"", "1:0 Syntax error: mismatched input '<EOF>' expecting {'[', '{', '(', '.', '-', '!', 'true', 'false', "
           "'null', NUM_FLOAT, NUM_INT, NUM_UINT, STRING, BYTES, IDENTIFIER}"},
      {"\"river", "1:0 Syntax error: token recognition error at: '\"river' | 1:6 Syntax error: mismatched input "
                  "'<EOF>' expecting {'[', '{', '(', '.', '-', '!', 'true', 'false', 'null', NUM_FLOAT, NUM_INT, "
                  "NUM_UINT, STRING, BYTES, IDENTIFIER}"},
      // Offsets are code points, and only a line feed ends a line.
      {"\"é\" é", "1:4 Syntax error: token recognition error at: 'é'"},
      {"a\r\n  b", "2:2 Syntax error: extraneous input 'b' expecting <EOF>"},
      {"\xff", "1:0 Syntax error: token recognition error at: '\xef\xbf\xbd' | 1:1 Syntax error: mismatched input "
               "'<EOF>' expecting {'[', '{', '(', '.', '-', '!', 'true', 'false', 'null', NUM_FLOAT, NUM_INT, "
               "NUM_UINT, STRING, BYTES, IDENTIFIER}"},
      {"f(a b)", "1:4 Syntax error: extraneous input 'b' expecting {')', ','}"},
      {"(a))", "1:3 Syntax error: extraneous input ')' expecting <EOF>"},
      {"9223372036854775808", "1:0 invalid int literal"},
      {"if", "1:0 reserved identifier: if"},
      {"a.", "1:2 Syntax error: mismatched input '<EOF>' expecting IDENTIFIER"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Issues(Parse(c.text)), c.want) << c.text;
  }
}

TEST(ParserTest, NodesRecordTheirPlaces) {
  const ParseResult r = Parse("  a.b(c)[0] && !f(x)", ParseOptions{});
  // Must hold before the walk, which dereferences the root.
  ASSERT_TRUE(r.issues.empty()) << Issues(r);
  std::string places;
  // Visits a node, then its target, then its arguments, so the expected string lists parents
  // before children. A std::function is used because the lambda calls itself by name. Literals
  // carry no name and print as "lit".
  std::function<void(const Expr&)> walk = [&](const Expr& e) {
    places += e.name.empty() ? "lit" : e.name;
    places += "@" + std::to_string(e.offset) + " ";
    if (e.target) walk(*e.target);
    for (const auto& a : e.args) walk(*a);
  };
  walk(*r.ast.root);
  // && at its token, the index at "[", the member call at "(", ! at its token,
  // the global call at "(".
  EXPECT_EQ(places, "_&&_@12 _[_]@8 b@5 a@2 c@6 lit@9 !_@15 f@17 x@18 ");
}

TEST(ParserTest, MinusFoldsIntoNumbersAndChainsAreBalanced) {
  auto tree = [](std::string_view text) {
    const ParseResult r = Parse(text);
    EXPECT_TRUE(r.issues.empty()) << Issues(r);
    return r.ast.root ? ToDebugString(*r.ast.root, PlainAdorner()) : "";
  };
  EXPECT_EQ(tree("-1"), "-1");
  // Only a minus directly before the number folds into it. The parentheses keep the negation as a
  // call, while in the next line two minuses before a name cancel out.
  EXPECT_EQ(tree("-(1)"), "-_(\n  1\n)");
  EXPECT_EQ(tree("--x"), "x");
  // Four operands joined by || give a tree two calls deep, where grouping from the left would give
  // three. Long logical chains therefore stay shallow for the passes that recurse over them.
  EXPECT_EQ(tree("a || b || c || d"), "_||_(\n  _||_(\n    a,\n    b\n  ),\n  _||_(\n    c,\n    d\n  )\n)");
  // Chains of + are not rebalanced: they group from the left. The raw string keeps its backslash,
  // the bytes literal decodes its escape, and the triple-quoted text keeps its line feed.
  EXPECT_EQ(tree("r'\\n' + b'\\xff' + '''a\nb'''"),
            "_+_(\n  _+_(\n    \"\\\\n\",\n    b\"\\xff\"\n  ),\n  \"a\\nb\"\n)");
  EXPECT_EQ(tree("0x10u + 1.5e3 + .5"), "_+_(\n  _+_(\n    16u,\n    1500\n  ),\n  0.5\n)");
}

// Only a lowercase "0x" starts a hexadecimal number; "U" may end an unsigned one.
TEST(ParserTest, HexadecimalNumbersTakeALowercasePrefix) {
  EXPECT_EQ(Issues(Parse("0xFF")), "");
  EXPECT_EQ(Issues(Parse("0xFFU")), "");
  // Asks only that some issue is found, so the wording is free to change.
  for (const char* text : {"0XFF", "0XFFu", "0X1 + 1"}) EXPECT_NE(Issues(Parse(text)), "") << text;
}

TEST(ParserTest, MacrosAreASwitch) {
  ParseOptions off;
  off.macros = false;
  // With macros off, has is parsed as an ordinary call with a selection as its argument. With them
  // on, the same text becomes a single selection marked test-only.
  EXPECT_EQ(ToDebugString(*Parse("has(a.b)", off).ast.root, PlainAdorner()), "has(\n  a.b\n)");
  EXPECT_EQ(ToDebugString(*Parse("has(a.b)").ast.root, PlainAdorner()), "a.b~test-only~");
}

TEST(ParserTest, LimitsOnSizeAndDepth) {
  ParseOptions options;
  options.max_code_points = 5;
  options.max_recursion_depth = 3;
  // Five code points of ten bytes are within the limit; six are not.
  EXPECT_EQ(Issues(Parse("'ééé'", options)), "");
  // Issues about a limit concern the whole text, so they carry line -1 and column 0.
  EXPECT_EQ(Issues(Parse("aaaaaa", options)), "-1:0 expression code point size exceeds limit: size: 6, limit 5");
  options.max_code_points = 100;
  // The expression itself takes one level and each parenthesis another: two parentheses reach the
  // limit of 3, and three go past it.
  EXPECT_EQ(Issues(Parse("((a))", options)), "");
  EXPECT_EQ(Issues(Parse("(((a)))", options)), "-1:0 expression recursion limit exceeded: 3");
  // Chains are held to the same number but counted apart from nesting and reported with another
  // message. Three selections fit a limit of 3, and the fourth does not.
  EXPECT_EQ(Issues(Parse("a.b.c.d", options)), "");
  EXPECT_EQ(Issues(Parse("a.b.c.d.e", options)), "-1:0 max recursion depth exceeded");
  // No limit still has a ceiling.
  options.max_code_points = -1;
  options.max_recursion_depth = -1;
  EXPECT_EQ(Issues(Parse(std::string(300, '[') + std::string(300, ']'), options)),
            "-1:0 expression recursion limit exceeded: 64");
}

TEST(ParserTest, HostileTextsEndInIssuesOnASmallStack) {
  // The zero byte is built by length, since a "\0" literal would convert to an empty string and
  // the loop that fills the text would never end.
  const std::string pieces[] = {"(", "[", "{", "!", "-", ".a", "\"", "'", std::string(1, '\0'), "\xff", "a.", "*!",
                                "a[", "f(", "a?", "-1-", "a+", "a<", "{a:"};
  for (const std::string& piece : pieces) {
    std::string text;
    while (text.size() < 16 * 1024) text += piece;
    ASSERT_TRUE(base::testing::RunOnSmallStack(256 * 1024, [&] {
      ParseOptions options;
      options.max_code_points = -1;
      options.max_recursion_depth = 32;  // the query language's depth
      const ParseResult r = Parse(text, options);
      // Printing recurses over the partial tree, so this checks on the same small stack that
      // whatever the parser built is shallow enough to walk.
      if (r.ast.root) (void)ToDebugString(*r.ast.root, KindAdorner());
      EXPECT_FALSE(r.issues.empty()) << piece;
    }));
  }
}

}  // namespace
}  // namespace quorl::shared::cel
