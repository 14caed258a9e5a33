// "When" conditions: compile outcomes, names, the cache, and three-valued
// evaluation with unknowns.
#include "plugin/catalog/when/when.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorl::plugin::catalog::when {
namespace {

namespace cel = shared::cel;
using V = cel::Value;

// A name left out of the list is unknown to Evaluate, which is not the same as a name given as
// false.
Values Of(std::initializer_list<std::pair<const std::string, V>> items) { return Values(items); }

V Map(std::vector<cel::MapEntry> entries) { return V::Map(std::move(entries)); }
// One element for target.versions, a map keyed by CEL strings. pluginId and isValid are the same
// in each, so a condition can tell two versions apart only by kind and isLive.
V Version(std::string kind, bool live) {
  return Map({{V::String("kind"), V::String(std::move(kind))},
              {V::String("pluginId"), V::String("org.example")},
              {V::String("isLive"), V::Bool(live)},
              {V::String("isValid"), V::Bool(true)}});
}

TEST(WhenTest, VariableTable) {
  auto vars = ListVariables();
  // Pins the size of the table as well as its order: a variable added or removed changes the
  // count, and one moved across index 8 shifts the entry checked there.
  ASSERT_EQ(vars.size(), 18u);
  EXPECT_EQ(vars.front().name, "target.isRoot");
  EXPECT_EQ(vars[8].name, "target.versions");
  EXPECT_EQ(vars[8].kind, Kind::kList);
  EXPECT_EQ(vars.back().name, "config");
  // GetType is asked by number here. 3 gives the type of a list of maps with string keys, and -1
  // gives bool instead of failing.
  EXPECT_EQ(cel::FormatType(GetType(3)), "list(map(string, dyn))");
  EXPECT_EQ(cel::FormatType(GetType(7)), "bool");
  EXPECT_EQ(cel::FormatType(GetType(-1)), "bool");
}

TEST(WhenTest, EmptyConditionIsTrue) {
  auto c = Parse("");
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->ListNames().empty());
  EXPECT_FALSE(c->HasItems());
  EXPECT_FALSE(c->HasTargetVariable());
  // No variable is read, so the absence of all values gives true and not unknown; for the same
  // reason the false value in the next check changes nothing.
  EXPECT_EQ(c->Evaluate({}), Result::kTrue);
  EXPECT_EQ(c->Evaluate(Of({{"target.isNote", V::Bool(false)}})), Result::kTrue);
}

// One row of an evaluation table: the condition, the values known when it is evaluated, and the
// outcome.
struct EvalCase {
  std::string text;
  Values values;
  Result want;
};

// Must return void, as ASSERT_TRUE returns from the function it stands in. A row that fails to
// compile therefore ends the table but not the calling test, while a wrong outcome is recorded and
// the next row still runs.
void RunEval(const std::vector<EvalCase>& cases) {
  for (const EvalCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto cond = Parse(c.text);
    ASSERT_TRUE(cond.has_value()) << cond.error().Message();
    EXPECT_EQ(cond->Evaluate(c.values), c.want);
  }
}

TEST(WhenTest, EvaluationTable) {
  // One side can settle && beside an unknown: with target.isNote false the absent window.isTabOpen
  // cannot matter, with it true the outcome hangs on it. Over lists, all is true for an empty one,
  // and exists_one is false for two live versions because it asks for exactly one.
  RunEval({
      {"target.isNote", Of({{"target.isNote", V::Bool(true)}}), Result::kTrue},
      {"target.isNote", {}, Result::kUnknown},
      {"target.isNote", Of({{"target.isNote", V::Bool(false)}}), Result::kFalse},
      {"target.isNote && window.isTabOpen", Of({{"target.isNote", V::Bool(false)}}), Result::kFalse},
      {"target.isNote && window.isTabOpen", Of({{"target.isNote", V::Bool(true)}}), Result::kUnknown},
      // A value of the wrong shape is an evaluation error, so false.
      {"target.isNote", Of({{"target.isNote", V::String("true")}}), Result::kFalse},
      // Values the condition does not read are ignored.
      {"window.isTabOpen", Of({{"window.isTabOpen", V::Bool(true)}, {"nothing.declared", V::Int(1)}}),
       Result::kTrue},
      {"app.platform == 'linux'", Of({{"app.platform", V::String("linux")}}), Result::kTrue},
      {"target.contentType.startsWith('image/')", Of({{"target.contentType", V::String("image/png")}}),
       Result::kTrue},
      {"config.app.theme == 'dark'",
       Of({{"config", Map({{V::String("app"), Map({{V::String("theme"), V::String("dark")}})}})}}), Result::kTrue},
      // A missing key is an error, hence false; has() asks without failing.
      {"config.app.theme == 'dark'", Of({{"config", Map({})}}), Result::kFalse},
      {"has(config.app) && config.app.theme == 'dark'", Of({{"config", Map({})}}), Result::kFalse},
      {"target.properties.status == 'done'",
       Of({{"target.properties", Map({{V::String("status"), V::String("done")}})}}), Result::kTrue},
      {"target.versions.exists(v, v.kind == 'ocr' && v.isLive)",
       Of({{"target.versions", V::List({Version("pdf", true), Version("ocr", true)})}}), Result::kTrue},
      {"target.versions.all(v, v.isValid)", Of({{"target.versions", V::List({})}}), Result::kTrue},
      {"target.versions.exists_one(v, v.isLive)",
       Of({{"target.versions", V::List({Version("a", true), Version("b", true)})}}), Result::kFalse},
      {"target.versions.map(v, v.kind) == ['a', 'b']",
       Of({{"target.versions", V::List({Version("a", true), Version("b", false)})}}), Result::kTrue},
      {"size(target.versions.filter(v, v.isLive)) == 1",
       Of({{"target.versions", V::List({Version("a", true), Version("b", false)})}}), Result::kTrue},
      {"version.kind in ['ocr', 'transcript'] && version.isLive",
       Of({{"version.kind", V::String("ocr")}, {"version.isLive", V::Bool(true)}}), Result::kTrue},
  });
}

// How unknowns and errors travel through the operators.
TEST(WhenTest, UnknownPropagationTable) {
  const Values none;
  // Makes 1 / int(config.n) an integer division by zero, which is an error. Without the int() it
  // would be a division of doubles, which gives infinity and no error.
  const Values zero = Of({{"config", Map({{V::String("n"), V::Double(0)}})}});
  // For && and || a deciding side wins over an unknown, and an unknown wins over an error. An
  // error left at the end is false. The rows on config differ in what is absent: an empty map
  // lacks the key, which is an error, while no config at all is an unknown.
  RunEval({
      {"window.isTabOpen || true", none, Result::kTrue},
      {"window.isTabOpen && false", none, Result::kFalse},
      {"false || window.isTabOpen", none, Result::kUnknown},
      {"window.isTabOpen ? target.isNote : target.isFile", none, Result::kUnknown},
      {"!window.isTabOpen", none, Result::kUnknown},
      {"window.isTabOpen == window.isVaultOpen", none, Result::kUnknown},
      // An error is absorbed where the other side decides ...
      {"1 / int(config.n) == 1 || true", zero, Result::kTrue},
      {"false && 1 / int(config.n) == 1", zero, Result::kFalse},
      // ... and gives way to an unknown where it does not.
      {"1 / int(config.n) == 1 && window.isTabOpen", zero, Result::kUnknown},
      {"config.missing == 1.0 && window.isTabOpen", Of({{"config", Map({})}}), Result::kUnknown},
      {"config.missing == 1.0 || false", Of({{"config", Map({})}}), Result::kFalse},
      {"target.versions.exists(v, v.isLive)", none, Result::kUnknown},
      {"target.versions.exists(v, v.isLive) || window.isTabOpen", Of({{"window.isTabOpen", V::Bool(true)}}),
       Result::kTrue},
      {"config.a == 'x'", none, Result::kUnknown},
  });
}

struct CompileErrorCase {
  std::string text;
  std::string prefix;  // the error text begins with it
  std::string holds;   // and holds it
  // the error is ErrNotBool: the text compiles, but its type is not bool
  bool not_bool = false;
};

TEST(WhenTest, CompileErrors) {
  // Each message opens with the condition in quotes, its own quotes and backslashes escaped once
  // more, as the row with a\"b shows. In the bounds rows the blanks or parentheses alone already
  // exceed the limit by one, and what they surround is a valid condition, so only the bound can
  // refuse it.
  const std::vector<CompileErrorCase> cases = {
      {"config.app.x", "\"config.app.x\": ", "the expression gives no true or false", true},
      {"target.contentType", "\"target.contentType\": ", "the expression gives no true or false", true},
      {"nothing.declared", "\"nothing.declared\": ", "undeclared reference to 'nothing'"},
      {"target.isnote", "\"target.isnote\": ", "undeclared reference"},
      {"target.isNote &&", "\"target.isNote &&\": ", "ERROR: <input>:1:"},
      {"target.isNote == 1", "\"target.isNote == 1\": ", "found no matching overload for '_==_'"},
      {"\"a\\\"b\"", "\"\\\"a\\\\\\\"b\\\"\": ", "the expression gives no true or false", true},
      // Bounds: the text's size and its nesting.
      {std::string(kMaxCodePoints + 1, ' ') + "true", "\"", "size exceeds limit"},
      {std::string(kMaxDepth + 1, '(') + "true" + std::string(kMaxDepth + 1, ')'), "\"", "recursion"},
  };
  for (const CompileErrorCase& c : cases) {
    // Cut to 40 characters so that a failing bounds row does not print its whole text.
    SCOPED_TRACE(c.text.substr(0, 40));
    auto cond = Parse(c.text);
    ASSERT_FALSE(cond.has_value());
    const std::string msg = cond.error().Message();
    EXPECT_TRUE(msg.starts_with(c.prefix)) << msg;
    EXPECT_NE(msg.find(c.holds), std::string::npos) << msg;
    // Checked in both directions: a syntax error or an undeclared name must not pass for
    // ErrNotBool either.
    EXPECT_EQ(base::Is(cond.error(), ErrNotBool()), c.not_bool) << msg;
  }
  // Comparing a config entry with a text is a bool.
  EXPECT_TRUE(Parse("config.app.x == 'a'").has_value());
}

TEST(WhenTest, NamesSortedAndDistinct) {
  // The names stand in the text as version, target, target; they come back sorted and without the
  // repeat.
  auto c = Parse("version.isLive && target.isNote && !target.isNote");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->ListNames(), (std::vector<std::string>{"target.isNote", "version.isLive"}));
  EXPECT_TRUE(c->HasItems());
  EXPECT_TRUE(c->HasTargetVariable());

  // target.isNote is a declared name, dot included, but config is declared as a whole. Both
  // config.app.x and config['b'] therefore count as the one name config, whatever entry they read.
  auto config = Parse("config.app.x == 'a' && config['b'] == 'c' && window.isTabOpen");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->ListNames(), (std::vector<std::string>{"config", "window.isTabOpen"}));
  EXPECT_FALSE(config->HasItems());
  EXPECT_FALSE(config->HasTargetVariable());

  // A comprehension's own variable is no name of the table.
  auto loop = Parse("target.versions.exists(v, v.isLive)");
  ASSERT_TRUE(loop.has_value());
  EXPECT_EQ(loop->ListNames(), (std::vector<std::string>{"target.versions"}));
}

TEST(WhenTest, CacheCompilesOnce) {
  Conditions cache;
  // A text that does not compile is cached too: the second call returns an equal error and the
  // count stays at 1.
  auto first = cache.Parse("target.isNote &&");
  auto second = cache.Parse("target.isNote &&");
  ASSERT_FALSE(first.has_value());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(first.error(), second.error());
  EXPECT_EQ(cache.CompileCountForTesting(), 1);

  ASSERT_TRUE(cache.Parse("target.isNote").has_value());
  ASSERT_TRUE(cache.Parse("target.isNote").has_value());
  // One compile for the failing text and one for the good one, out of four calls.
  EXPECT_EQ(cache.CompileCountForTesting(), 2);
  // The empty text never reaches the cache.
  ASSERT_TRUE(cache.Parse("").has_value());
  EXPECT_EQ(cache.CompileCountForTesting(), 2);
}

TEST(WhenTest, CacheUnderConcurrentUse) {
  Conditions cache;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // 400 calls share ten texts: five numbers from i % 5, each with true or false by the parity of
  // t. Threads with the same parity ask for the same texts, so they meet on the same cache
  // entries.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&cache, &wrong, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string text = "config.n == " + std::to_string(i % 5) + ".0 || " + (t % 2 ? "true" : "false");
        auto c = cache.Parse(text);
        // With config unknown, the texts ending in true are true and those ending in false are
        // unknown, so false is wrong for all of them.
        if (!c || c->Evaluate({}) == Result::kFalse) wrong.fetch_add(1);
      }
    });
  }
  // The threads hold references to cache and wrong, so they must end before either is read for the
  // checks or goes out of scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // A lower bound only: each of the ten texts needs a compile, and two threads compiling one text
  // at the same moment do not fail the test.
  EXPECT_GE(cache.CompileCountForTesting(), 10);
}

// Conditions are written by third parties: a loop over a large list runs out of
// its step budget and is false, never slow or unbounded.
TEST(WhenTest, BoundedEvaluation) {
  // The nested loops visit up to 200 * 200 = 40,000 pairs. Every version is live, so the condition
  // itself holds and a false can come only from the budget.
  std::vector<V> many(200, Version("a", true));
  const Values values = Of({{"target.versions", V::List(many)}});
  auto c = Parse("target.versions.all(a, target.versions.all(b, b.isLive))");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Evaluate(values), Result::kFalse);
  // Absorbing the error does not hide that the budget ran out.
  auto absorbed = Parse("target.versions.all(a, target.versions.all(b, b.isLive)) || true");
  ASSERT_TRUE(absorbed.has_value());
  // An ordinary error beside || true gives true, as the division by zero does in
  // UnknownPropagationTable; running out of budget must not be absorbed that way.
  EXPECT_EQ(absorbed->Evaluate(values), Result::kFalse);
  // Within the budget the same loop is true.
  std::vector<V> few(50, Version("a", true));
  // 50 * 50 = 2,500 pairs, so the budget has to lie between this loop and the one above.
  EXPECT_EQ(c->Evaluate(Of({{"target.versions", V::List(few)}})), Result::kTrue);
}

TEST(WhenTest, ValueFromJson) {
  const auto json = nlohmann::json::parse(R"({"app": {"n": 2, "on": true, "tags": ["a"], "none": null}})");
  const Values values = Of({{"config", ValueFromJson(json)}});
  // A number from JSON equals both 2.0 and 2, so the author of a condition may write either. A
  // JSON null stays a value that compares equal to null; were its key dropped, reading it would be
  // an error and the row false.
  RunEval({
      {"config.app.n == 2.0 && config.app.n == 2", values, Result::kTrue},
      {"config.app.on && 'a' in config.app.tags", values, Result::kTrue},
      {"config.app.none == null", values, Result::kTrue},
  });
}

}  // namespace
}  // namespace quorl::plugin::catalog::when
