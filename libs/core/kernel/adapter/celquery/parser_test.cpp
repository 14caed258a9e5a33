/*
 * Runs whole queries through the parser and compares the outcome, written as text, with exact
 * messages or a compact print of the raw tree. The helpers turn a result into one string, so a
 * table row needs just a query and the string it should give. Further tests cover the length
 * limit, a catalog that changes between calls on one parser, and long repetitive texts on a small
 * stack. Messages and positions are compared in full, so a change of wording or of a column in the
 * parser's steps shows up here.
 */
#include "core/kernel/adapter/celquery/parser.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/testing/small_stack.h"
#include "base/format.h"
#include "core/kernel/adapter/celquery/steps.h"
#include "core/kernel/domain/searchquery/catalog.h"
#include "core/kernel/domain/searchquery/problems.h"

namespace quorl::core::kernel::adapter::celquery {
namespace {

// Returns a new catalog on each call, so a test can add or change functions in its own.
sq::Catalog Builtin() { return sq::Catalog{sq::GetBuiltinCatalog()}; }

// Gives "ok" for an accepted query, so one comparison covers both outcomes and a failed test
// prints the message.
std::string ErrorText(const Parser& parser, std::string_view text, const sq::Catalog& catalog) {
  auto r = parser.ParseQuery(text, catalog);
  return r ? std::string("ok") : r.error().Message();
}

// A compact form of a raw tree for the tables.
std::string Show(const sq::RawNode& n) {
  switch (n.Operator) {
    case sq::Operator::kAnd:
    case sq::Operator::kOr:
    case sq::Operator::kNot: {
      std::string out = n.Operator == sq::Operator::kAnd ? "and(" : n.Operator == sq::Operator::kOr ? "or(" : "not(";
      for (size_t i = 0; i < n.Children.size(); ++i) out += (i ? " " : "") + Show(n.Children[i]);
      return out + ")";
    }
    case sq::Operator::kLeaf: break;
  }
  const sq::RawLeaf& l = n.Leaf;
  // The kind, then line and column: leaf4@1:3 is a leaf of kind 4 at column 3. Empty fields are
  // left out to keep the rows short.
  std::string out = base::Sprintf("leaf%d@%d:%d", static_cast<int>(l.Kind), l.Position.Line, l.Position.Column);
  if (!l.Text.empty()) out += " text=" + l.Text;
  for (const auto& k : l.Kinds) out += " kind=" + k;
  if (!l.Function.empty()) out += " fn=" + l.Function;
  if (!l.Key.empty()) out += " key=" + l.Key;
  if (!l.Target.empty()) out += " target=" + l.Target;
  // The comparison is printed for these two kinds alone; on other leaves a value there would go
  // unnoticed.
  if (l.Kind == sq::LeafKind::kAttribute || l.Kind == sq::LeafKind::kSet) {
    out += base::Sprintf(" cmp=%d", static_cast<int>(l.Comparison));
  }
  // An operand shows its kind, text and number, whichever is in use: the number 4 is v1=/4 with an
  // empty text, and the text x is v0=x/0.
  for (const auto& v : l.Operands) out += base::Sprintf(" v%d=%s/%d", static_cast<int>(v.Kind), v.Text, v.Int);
  return out;
}

std::string ShowQuery(const Parser& parser, std::string_view text) {
  auto r = parser.ParseQuery(text, Builtin());
  if (!r) return r.error().Message();
  std::string out = Show(*r);
  for (const auto& s : r->Stages) {
    out += " ." + s.Name + base::Sprintf("@%d:%d(", s.Position.Line, s.Position.Column);
    // An argument is followed by a space, including the last, hence "(5 )" in the expected
    // strings.
    for (const auto& a : s.Args) out += a.IsInt ? base::Sprintf("%d ", a.Number) : a.Text + " ";
    out += ")";
  }
  return out;
}

TEST(ParseQueryTest, EveryEdgeCaseWithItsExactError) {
  const Parser parser(32, 16384);
  struct Case {
    std::string text;
    std::string want;
  };
  // The prefix that the error puts before its problems; several problems are joined with "; ", as
  // in the row for words(#tag).
  const std::string v = "the query is not valid: ";
  // Columns count from 1 and point at the part to change: a call at its name, a comparison at its
  // operator. In words("a").tops(5) the first call fills columns 1 to 10 and the dot is 11, so
  // tops stands at 1:12. The last rows use CR LF to show that a line starts after the line feed.
  const Case cases[] = {
      // Names and check problems.
      {"words(\"a\").tops(5)", v + "1:12: Unknown stage tops: did you mean top?"},
      {"title.startwith(\"x\")", v + "1:7: Unknown function startwith: did you mean startsWith?"},
      {"kind()", v + "1:1: Unknown function kind"},
      {"rerank(\"x\")", v + "1:1: Unknown function rerank"},
      {"has(title)", v + "1:1: Unknown function has"},
      {"kind == 5", v + "1:6: The values on both sides of == do not fit together"},
      {"size + 1 > 2", v + "1:6: The operator + is not allowed in a query"},
      {"kind[0] == \"a\"", v + "1:5: The operator [_] is not allowed in a query"},
      {"words(5)", v + "1:1: words takes one text in quotes"},
      {"hasLinkTo(\"a\", \"b\", \"c\")", v + "1:1: hasLinkTo takes one text in quotes, and optionally one text in quotes"},
      {"words(\"a\").top()", v + "1:12: top takes one number"},
      {"words(\"a\").rerank(1, 2, 3, 4)",
       v + "1:12: rerank takes one of: SearchResults.rerank() -> SearchResults; SearchResults.rerank(string) -> "
           "SearchResults; SearchResults.rerank(string, int) -> SearchResults; SearchResults.rerank(string, string) "
           "-> SearchResults; SearchResults.rerank(string, string, int) -> SearchResults"},
      // Conversion.
      {"size > 1.5", v + "1:6: Compare size with a whole number: size > 1000"},
      {"kind < \"pdf\"", v + "1:6: Compare kind with a text in quotes: kind == \"pdf\", kind != \"pdf\" or kind in [\"pdf\", \"epub\"]"},
      {"title", v + "1:1: Compare title with a text in quotes: title == \"x\", title in [\"x\", \"y\"], title.startsWith(\"x\"), title.endsWith(\"x\") or title.contains(\"x\")"},
      {"modified >= date(title)", v + "1:18: date takes a date in quotes: date(\"2026-01-01\")"},
      {"words(\"a\").top(title)", v + "1:16: the arguments of a stage are string or number literals"},
      {"words(\"a\").top(5) && meaning(\"b\")",
       v + "1:12: a stage comes after the whole query: rerank, top and sortBy are called on it last"},
      {"hasLinkTo(\"  \")", v + "1:11: The target of hasLinkTo is empty"},
      // Syntax.
      {"words(\"river", v + "1:7: This quote is not closed"},
      {"title == Lecture\"", v + "1:10: A quote is missing before Lecture"},
      {"words(\"a\") & meaning(\"b\")", v + "1:12: Write && for \"and\""},
      {"words(\"a\") | meaning(\"b\")", v + "1:12: Write || for \"or\""},
      {"words(\"a\") # # && words(\"b\")", v + "1:12: \"# #\" is not allowed in a query"},
      {"words(\"a\") &&", v + "1:12: A condition must follow &&"},
      {"words(\"a\").", v + "1:11: The query ends with a dot: remove it or write a stage after it"},
      {"(words(\"a\")", v + "1:1: This parenthesis is not closed"},
      {"words(\"a\"))", v + "1:11: This parenthesis has no opening one"},
      {"words(\"a\") words(\"b\")", v + "1:12: Join the conditions with && or || before words"},
      {"", v + "1:1: The query ends too early"},
      {"words(#tag)", v + "1:7: \"#\" is not allowed in a query; 1:8: Unknown name tag"},
      {"kind\r\nkind kind", v + "2:1: Join the conditions with && or || before kind"},
      {"words(\"a\")\r\n  && kind == 5", v + "2:11: The values on both sides of == do not fit together"},
  };
  // The query is added to the failure output, because the rows share this one line.
  for (const Case& c : cases) EXPECT_EQ(ErrorText(parser, c.text, Builtin()), c.want) << c.text;
}

TEST(ParseQueryTest, ShapesOfTheRawTree) {
  const Parser parser(32, 16384);
  // Stages keep the order in which they are called, top before rerank, and stand at their own
  // names.
  EXPECT_EQ(ShowQuery(parser, "words(\"a\").top(5).rerank(\"q\", 50)"),
            "leaf1@1:1 text=a .top@1:12(5 ) .rerank@1:19(q 50 )");
  // The operands may come in either order; the leaf stands at the operator, column 7 here.
  EXPECT_EQ(ShowQuery(parser, "\"pdf\" == kind"), "leaf2@1:7 kind=pdf");
  // There is no leaf for "not equal" on kind: the query becomes a negation around the same leaf
  // that == gives.
  EXPECT_EQ(ShowQuery(parser, "kind != \"pdf\""), "not(leaf2@1:6 kind=pdf)");
  // The comparison is turned round with its operands: 4 <= size means size >= 4, so it has cmp=4
  // just like the >= in the next case.
  EXPECT_EQ(ShowQuery(parser, "4 <= size"), "leaf4@1:3 cmp=4 v1=/4");
  EXPECT_EQ(ShowQuery(parser, "property(\"rating\") >= 4"), "leaf5@1:10 fn=property key=rating cmp=4 v1=/4");
  EXPECT_EQ(ShowQuery(parser, "\"x\" in property(\"tags\")"), "leaf5@1:17 fn=property key=tags cmp=6 v0=x/0");
  // The spaces around the target are kept in the tree, although a target of spaces alone is
  // refused.
  EXPECT_EQ(ShowQuery(parser, "hasLinkTo(\" a \") || !meaning(\"b\")"),
            "or(leaf5@1:1 fn=hasLinkTo target= a  cmp=0 not(leaf0@1:22 text=b))");
  // The expected leaf for path shows no trace of "f/", so this case fixes its kind and place but
  // not the prefix.
  EXPECT_EQ(ShowQuery(parser, "title in [\"x\", \"y\"] && path.startsWith(\"f/\")"),
            "and(leaf4@1:7 cmp=5 v0=x/0 v0=y/0 leaf3@1:29)");
}

TEST(ParseQueryTest, TheSizeLimitCountsCodePoints) {
  const Parser parser(32, 20);
  // Seven characters before, eleven accented letters and two after make 20. In UTF-8 they take 31
  // bytes, so a limit that counted bytes would refuse this text.
  const std::string exact = "words(\"" + std::string("ééééééééééé") + "\")";  // 20 code points
  EXPECT_EQ(ErrorText(parser, exact, Builtin()), "ok");
  // One space more makes 21, and even white space counts. The refusal names no token, so it gets
  // the general wording.
  EXPECT_EQ(ErrorText(parser, exact + " ", Builtin()), "the query is not valid: 1:1: The query cannot be read here");
}

TEST(ParseQueryTest, StagesWithFourSignatureLengthsAndChangingCatalogs) {
  // One parser serves the whole test on purpose, so that its stored declaration is met by a
  // catalog that has changed.
  const Parser parser(32, 16384);
  sq::Catalog catalog = Builtin();
  // rerank's signatures take 0, 1, 2 (twice) and 3 arguments: four overloads.
  auto env = NewEnvironment(catalog);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->LookupFunction("rerank").size(), 4u);
  // Both forms with two arguments must pass, since they share one overload in the environment.
  for (const char* text : {"words(\"a\").rerank()", "words(\"a\").rerank(\"q\")", "words(\"a\").rerank(\"q\", 5)",
                           "words(\"a\").rerank(\"q\", \"i\")", "words(\"a\").rerank(\"q\", \"i\", 5)"}) {
    EXPECT_EQ(ErrorText(parser, text, catalog), "ok") << text;
  }

  sq::Function plugin;
  plugin.Name = "rated";
  plugin.PluginID = "ratings";
  plugin.Args = {sq::ValueType::kString, sq::ValueType::kInt};
  plugin.ArgNames = {"key", "min"};
  // Comes before the function is added, so the parser has already stored a declaration without it.
  EXPECT_EQ(ErrorText(parser, "rated(\"a\", 3)", catalog), "the query is not valid: 1:1: Unknown function rated: did you mean date?");
  catalog.Functions.push_back(plugin);
  EXPECT_EQ(ErrorText(parser, "rated(\"a\", 3)", catalog), "ok");
  EXPECT_EQ(ErrorText(parser, "rated()", catalog),
            "the query is not valid: 1:1: rated takes one text in quotes and one number");
  // The same parser checks against the catalog it is given, not one it saw
  // before.
  catalog.Functions.back().Args = {sq::ValueType::kString};
  catalog.Functions.back().ArgNames = {"key"};
  EXPECT_EQ(ErrorText(parser, "rated(\"a\")", catalog), "ok");
  // Only the argument types changed, not the name or the number of functions. A stored declaration
  // compared by less than its full content would still accept the old call.
  EXPECT_NE(ErrorText(parser, "rated(\"a\", 3)", catalog), "ok");
  catalog.Functions.pop_back();
  // Taking the function away must bring back the first answer, suggestion included.
  EXPECT_EQ(ErrorText(parser, "rated(\"a\")", catalog),
            "the query is not valid: 1:1: Unknown function rated: did you mean date?");
}

TEST(ParseQueryTest, HostileTextsGiveParseErrorsOnASmallStack) {
  const Parser parser(32, 16384);
  const sq::Catalog catalog = Builtin();
  // The zero byte is built with a count, because a literal would end at it and give an empty
  // piece; the loop that fills the text would then never finish.
  const std::string pieces[] = {"(", "[", "!", "-", ".a", "\"", "'", std::string(1, '\0'), "\xff", "{", "a.b",
                                "words(\"a\") && ", "-1-", "size<", "\"\"\""};
  for (const std::string& piece : pieces) {
    // Filled up to 16384 bytes, which is at most as many code points, so the length limit does not
    // refuse the text first and the nesting itself is tested.
    std::string text;
    while (text.size() + piece.size() <= 16 * 1024) text += piece;
    ASSERT_TRUE(base::testing::RunOnSmallStack(256 * 1024, [&] {
      auto r = parser.ParseQuery(text, catalog);
      // A failed ASSERT leaves only the lambda, not the test function around it.
      ASSERT_FALSE(r) << piece;
      const auto* pe = base::As<sq::ParseError>(r.error());
      // Being refused is not enough: the error must be of the type that carries problems, and must
      // hold at least one.
      ASSERT_NE(pe, nullptr) << r.error().Message();
      EXPECT_FALSE(pe->Problems.empty()) << piece;
    }));
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::celquery
