/*
 * Checks small expressions against environments built by hand and compares the root's type, the
 * exact issue text or the adorned tree. CheckText joins the parser and the checker into one
 * string, so a table row needs just an expression and its expected answer. The other tests cover
 * the scope of comprehension variables, the references stored for calls, and the declarations that
 * an environment refuses.
 */
#include "shared/cel/checker.h"

#include <gtest/gtest.h>

#include "shared/cel/parser.h"

namespace quorl::shared::cel {
namespace {

// Gives the root's type when there are no issues, otherwise each issue as "line:column message; ".
// Columns are printed as stored, from 0, so "1:0" is the first character.
std::string CheckText(std::string_view text, const Env& env) {
  const ParseResult p = Parse(text);
  EXPECT_TRUE(p.issues.empty()) << text;
  const CheckResult r = Check(p.ast, env);
  std::string out;
  for (const Issue& i : r.issues) {
    out += std::to_string(i.location.line) + ":" + std::to_string(i.location.column) + " " + i.message + "; ";
  }
  if (r.issues.empty()) out = FormatType(*r.checked.TypeOf(r.checked.ast.root->id));
  return out;
}

TEST(CheckerTest, TypesAndTheTwoMessages) {
  Env env;
  // Just these four names are taken from the standard table. That is why "_+_" below is an
  // undeclared reference and not a call without a fitting overload.
  ASSERT_TRUE(env.IncludeStandard({"_==_", "_&&_", "startsWith", "_<_"}));
  ASSERT_TRUE(env.AddVariable("title", Type::Of(TypeKind::kString)));
  ASSERT_TRUE(env.AddVariable("note.size", Type::Of(TypeKind::kInt)));
  ASSERT_TRUE(env.AddFunction(FunctionDecl{"words", {OverloadDecl{"words_string", false, {Type::Of(TypeKind::kString)},
                                                                   Type::Of(TypeKind::kBool), {}}}}));
  // A member overload: its first argument type is the receiver. words('a').top(5) fits because
  // words gives bool and dyn takes the int.
  ASSERT_TRUE(env.AddFunction(FunctionDecl{
      "top", {OverloadDecl{"top_bool_1", true, {Type::Of(TypeKind::kBool), Type::Dyn()}, Type::Of(TypeKind::kBool), {}}}}));
  struct Case {
    std::string text;
    std::string want;
  };
  // A call's issue points at its opening parenthesis, or at the operator: 5 in "words(5)", 6 in
  // "title < 1.5". A receiver is written before the dot, as in 'string.(int)'.
  const Case cases[] = {
      {"words('a') && title.startsWith('x')", "bool"},
      {"note.size < 3", "bool"},  // a dotted variable
      {"words('a').top(5)", "bool"},
      {"words(5)", "1:5 found no matching overload for 'words' applied to '(int)'; "},
      {"title.startsWith(1)", "1:16 found no matching overload for 'startsWith' applied to 'string.(int)'; "},
      {"kind == 'a'", "1:0 undeclared reference to 'kind' (in container ''); "},
      {"title + 'a' == 'b'", "1:6 undeclared reference to '_+_' (in container ''); "},
      // One fault, one issue: the error type fits what follows.
      {"words(kind)", "1:6 undeclared reference to 'kind' (in container ''); "},
      {"title < 1.5", "1:6 found no matching overload for '_<_' applied to '(string, double)'; "},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckText(c.text, env), c.want) << c.text;
}

TEST(CheckerTest, ComprehensionScopesAndReferences) {
  Env env = Env::Standard();
  ASSERT_TRUE(env.AddVariable("xs", Type::List(Type::Of(TypeKind::kInt))));
  EXPECT_EQ(CheckText("xs.map(x, x * 2)", env), "list(int)");
  // The x of exists ends with the macro, so only the x at column 23 is undeclared; the one in the
  // predicate raises no issue.
  EXPECT_EQ(CheckText("xs.exists(x, x > 1) && x > 0", env), "1:23 undeclared reference to 'x' (in container ''); ");
  EXPECT_EQ(CheckText("1 < 1.5", env), "bool");  // numbers compare across types
  const ParseResult p = Parse("xs.size() == size(xs)");
  const CheckResult r = Check(p.ast, env);
  // Both spellings of size give int but refer to different overloads: list_size for the member
  // call and size_list for the global one.
  EXPECT_EQ(ToCheckedDebugString(r.checked),
            "_==_(\n  xs~list(int)^xs.size()~int^list_size,\n  size(\n    xs~list(int)^xs\n  )~int^size_list\n)~bool^equals");
}

TEST(CheckerTest, EnvironmentsRefuseCollisions) {
  Env env;
  EXPECT_FALSE(env.IncludeStandard({"nosuch"}));
  ASSERT_TRUE(env.AddVariable("a", Type::Dyn()));
  EXPECT_FALSE(env.AddVariable("a", Type::Dyn()));
  // Kept in a variable so that both AddFunction calls get the same declaration, and the second is
  // refused.
  const FunctionDecl f{"f", {OverloadDecl{"f_int", false, {Type::Of(TypeKind::kInt)}, Type::Dyn(), {}}}};
  ASSERT_TRUE(env.AddFunction(f));
  EXPECT_FALSE(env.AddFunction(f));
}

}  // namespace
}  // namespace quorl::shared::cel
