// Planning and evaluation: the standard functions' edge cases, unknowns and
// errors through the operators, the bounds, and the stack a deep tree needs.
#include "shared/cel/program.h"

#include <gtest/gtest.h>

#include "base/testing/small_stack.h"
#include "shared/cel/parser.h"

namespace quorl::shared::cel {
namespace {

// Parses, checks against the standard environment with the activation's names
// declared dyn, plans and evaluates; the value's debug text, or the first
// failing step's message.
std::string Eval(std::string_view text, const Activation& act = {}, const EvalLimits& limits = {},
                const ParseOptions& options = {}) {
  // Each stage runs only when the one before it raised nothing, so the prefix of the returned text
  // tells which stage refused the expression. Text without a prefix comes from evaluation itself.
  ParseResult parsed = Parse(text, options);
  if (!parsed.issues.empty()) return "parse: " + parsed.issues.front().message;
  Env env = Env::Standard();
  // Bound and unknown names alike have to be declared, or the check stops at an undeclared
  // reference, as the row for `unbound` shows. Declaring them dyn lets one name serve as a bool, a
  // number or a map without the checker objecting, which leaves the question of kinds to
  // evaluation.
  for (const auto& [name, v] : act.values) (void)env.AddVariable(name, Type::Dyn());
  for (const std::string& name : act.unknowns) (void)env.AddVariable(name, Type::Dyn());
  CheckResult checked = Check(parsed.ast, env);
  if (!checked.issues.empty()) return "check: " + checked.issues.front().message;
  auto program = Plan(checked.checked, env);
  if (!program) return "plan: " + program.error().Message();
  // A failed evaluation is still a value: it prints as "error(...)" here, and no separate failure
  // path exists for it.
  return DebugString(program->Evaluate(act, limits));
}

// An expression and the exact debug text expected of it. A string result prints with its quotes,
// so `want` has to carry them escaped, as in the row that yields "12truex".
struct Case {
  std::string text;
  std::string want;
};

// Wrapping an operand in dyn() hides its type from the checker, so mixed kinds reach the operators
// at run time. Without it a row such as dyn('a') < 1 could end at the check and not exercise the
// operator's own "no such overload".
TEST(ProgramTest, StandardFunctions) {
  // Rows that need working out: in the first, 4 / 2 is 2 and 2 % 3 is 2, so 1 + 6 - 2 gives 5. The
  // row of int() calls sums -12, 3 (3.9 loses its fraction) and 2 to -7. exists_one is false
  // because both 2 and 3 match.
  const std::vector<Case> cases = {
      {"1 + 2 * 3 - 4 / 2 % 3", "5"},
      {"9223372036854775807 + 1", "error(return error for overflow)"},
      {"-9223372036854775807 - 2", "error(return error for overflow)"},
      {"-(-9223372036854775807 - 1)", "error(return error for overflow)"},
      {"(-9223372036854775807 - 1) / -1", "error(return error for overflow)"},
      {"1 / 0", "error(divide by zero)"},
      {"1 % 0", "error(modulus by zero)"},
      {"-7 % 3", "-1"},
      {"0u - 1u", "error(return error for overflow)"},
      {"18446744073709551615u + 1u", "error(return error for overflow)"},
      {"1.0 / 0.0 > 1e308", "true"},
      {"dyn(1) == 1.0 && dyn(1u) == 1 && dyn(1.5) != 1", "true"},
      {"[1, 2.0] == [1.0, 2u]", "true"},
      {"{'a': dyn(1)} == {'a': 1.0}", "true"},
      {"dyn([1]) == ['1'] || 'a' == dyn(1)", "false"},
      {"1 < 1.5 && 2u > 1 && -1 < 1u", "true"},
      {"'abc' < 'abd' && b'a' < b'b' && false < true", "true"},
      {"size('héllo') == 5 && size(b'\\xff\\x00') == 2 && size([1, 2]) == 2 && size({1: 2}) == 1", "true"},
      {"'hello'.contains('ell') && 'hello'.startsWith('he') && 'hello'.endsWith('lo')", "true"},
      {"'note-42'.matches('^note-[0-9]+$') && !'x'.matches('y')", "true"},
      {"'a'.matches('(')", "error(invalid regular expression: missing ): ()"},
      {"[1, 2, 3][1]", "2"},
      {"[1, 2, 3][3]", "error(index out of bounds: 3)"},
      {"[1, 2, 3][dyn(1u)]", "2"},
      {"{'a': 1}['b']", "error(no such key: \"b\")"},
      {"{1: 'x'}[dyn(1.0)] == 'x' && dyn(1u) in {1: 'x'}", "true"},
      {"{'a': 1, 'a': 2}", "error(Failed with repeated key)"},
      {"{dyn([1]): 1}", "error(unsupported key type)"},
      {"2 in [1, 2] && !(3 in [1, 2]) && 'k' in {'k': 1}", "true"},
      {"[1] + [2, 3]", "[1, 2, 3]"},
      {"'ab' + 'cd' == 'abcd' && b'a' + b'b' == b'ab'", "true"},
      {"int('-12') + int(3.9) + int(2u)", "-7"},
      {"int('1.5')", "error(cannot convert to int)"},
      {"int(9.3e18)", "error(range error)"},
      {"uint(-1)", "error(range error)"},
      {"double('2.5') + double(1)", "3.5"},
      {"string(12) + string(true) + string(b'x')", "\"12truex\""},
      {"string(b'\\xff')", "error(invalid UTF-8 in bytes, cannot convert to string)"},
      {"bool('true') && !bool('F')", "true"},
      {"bool('yes')", "error(cannot convert to bool)"},
      {"type(1) == int && type('a') == string && type([]) == list && type(type(1)) == type", "true"},
      {"true ? 1 : 2", "1"},
      {"null == null", "true"},
      {"dyn(1) && true", "error(no such overload)"},
      {"dyn('a') < 1", "error(no such overload)"},
      {"has({'a': 1}.a) && !has({'a': 1}.b)", "true"},
      {"dyn(1).a", "error(type 'int' does not support field selection)"},
      {"[1, 2, 3].exists_one(x, x > 1)", "false"},
      {"[1, 2, 3].map(x, x > 1, x * 10)", "[20, 30]"},
      {"{'a': 1, 'b': 2}.all(k, k in ['a', 'b'])", "true"},
      {"[1, 2].exists(x, x == 3 || 1 / 0 == 1)", "error(divide by zero)"},
      {"[1, 2].exists(x, x == 2 || 1 / 0 == 1)", "true"},
      {"[[1], [2, 3]].map(l, l.map(x, x + 1))", "[[2], [3, 4]]"},
      // A comprehension's variable shadows a name of the environment.
      {"[1].all(int, int == 1)", "true"},
  };
  // Streams the expression because the rows all fail at this same place in the source. EXPECT
  // rather than ASSERT lets the remaining rows run after a mismatch.
  for (const Case& c : cases) EXPECT_EQ(Eval(c.text), c.want) << c.text;
}

TEST(ProgramTest, UnknownsAndErrors) {
  Activation act;
  // These two names get no value; they are only listed as unknown, and Eval declares them like the
  // bound ones.
  act.unknowns = {"u", "w"};
  act.values["t"] = Value::Bool(true);
  act.values["f"] = Value::Bool(false);
  // An empty map makes m.x a handy operand that checks cleanly but evaluates to the error "no such
  // key: x", so the rows can combine an error with an unknown.
  act.values["m"] = Value::Map({});
  // The rows fix an order of precedence. An operand that settles the result wins over both others:
  // u || true is true and m.x && false is false. When nothing settles it, unknown wins over an
  // error on either side, as m.x && u and u && m.x show. The error is left only when the other
  // operand is known and does not decide, as in m.x || f. Macros follow suit: over [1, 2], x == 1
  // || u is true for 1 and unknown for 2, so exists is true and all is unknown.
  const std::vector<Case> cases = {
      {"u || true", "true"},
      {"u && false", "false"},
      {"u || false", "unknown"},
      {"u ? 1 : 2", "unknown"},
      {"t ? 1 : u", "1"},
      {"m.x || true", "true"},
      {"m.x && false", "false"},
      {"m.x && u", "unknown"},
      {"u && m.x", "unknown"},
      {"m.x || f", "error(no such key: x)"},
      {"u + 1 == w", "unknown"},
      {"u.exists(x, x)", "unknown"},
      {"[u, 1]", "unknown"},
      {"{'a': u}", "unknown"},
      {"u.a.b == 'c'", "unknown"},
      {"1 / 0 == 1 && u", "unknown"},
      {"[1, 2].exists(x, x == 1 || u)", "true"},
      {"[1, 2].all(x, x == 1 || u)", "unknown"},
      {"unbound", "check: undeclared reference to 'unbound' (in container '')"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.text, act), c.want) << c.text;
}

TEST(ProgramTest, UnknownsMergeTheirExpressions) {
  // Runs the stages by hand because Eval would reduce the result to the text "unknown", which does
  // not show the ids collected inside the value.
  ParseResult parsed = Parse("u == w");
  Env env = Env::Standard();
  ASSERT_TRUE(env.AddVariable("u", Type::Dyn()).has_value());
  ASSERT_TRUE(env.AddVariable("w", Type::Dyn()).has_value());
  CheckResult checked = Check(parsed.ast, env);
  auto program = Plan(checked.checked, env);
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(program->variables(), (std::vector<std::string>{"u", "w"}));
  // The slots stand in the order of variables(), so the first is u and the second w. A null
  // pointer marks a variable as unknown.
  const Value* slots[] = {nullptr, nullptr};
  const Value v = program->Evaluate(slots);
  // Has to hold before the ids are read, hence ASSERT. Two ids are expected, one for each unknown
  // operand of ==, so neither side may drop the other's.
  ASSERT_TRUE(v.IsUnknown());
  EXPECT_EQ(v.unknown_ids().size(), 2u);
}

TEST(ProgramTest, Bounds) {
  Activation act;
  // The sizes straddle the default bound on a value: 40000 + 40000 elements are refused, while
  // 40000 + 150 are accepted and give 40150.
  std::vector<Value> items(40000, Value::Int(1));
  act.values["big"] = Value::List(items);
  act.values["few"] = Value::List(std::vector<Value>(150, Value::Int(1)));
  EvalLimits limits;
  EXPECT_EQ(Eval("size(big + big)", act, limits), "error(the value is larger than evaluation allows)");
  EXPECT_EQ(Eval("size(big + few)", act, limits), "40150");
  EXPECT_EQ(Eval("few.all(a, few.all(b, true))", act, limits),
            "error(the expression iterates more than evaluation allows)");
  // Contrast with m.x || true, which is true: running out of iterations ends the whole evaluation,
  // so the true on the right does not absorb this error as it would an ordinary one.
  EXPECT_EQ(Eval("few.all(a, few.all(b, true)) || true", act, limits),
            "error(the expression iterates more than evaluation allows)");
  // The outer loop makes 150 passes and the inner one 150 * 150 = 22500, together 22650 = 150 *
  // 151. The same expression that the default limit refuses must fit in exactly that many.
  limits.max_iterations = 150 * 151;
  EXPECT_EQ(Eval("few.all(a, few.all(b, true))", act, limits), "true");
}

TEST(ProgramTest, PlanRefusesWhatItCannotRun) {
  ParseResult parsed = Parse("nowhere('x') == 'y'");
  Env env = Env::Standard();
  // Declares a function from string to string that nothing implements. The checker is satisfied by
  // the declaration alone, so the gap has to show up in Plan and not at evaluation.
  ASSERT_TRUE(env.AddFunction(FunctionDecl{"nowhere", {OverloadDecl{"nowhere_string", false, {Type::Of(TypeKind::kString)},
                                                                    Type::Of(TypeKind::kString), {}}}})
                  .has_value());
  CheckResult checked = Check(parsed.ast, env);
  // Without this, a checker that rejected the text would make the refusal below look like the
  // planner's work.
  ASSERT_TRUE(checked.issues.empty());
  auto program = Plan(checked.checked, env);
  ASSERT_FALSE(program.has_value());
  EXPECT_EQ(program.error().Message(), "no implementation of the function nowhere");
}

// Beyond the conformance cases: the texts both functions read and refuse,
// offsets in a timestamp's text and as a time zone, and the ends of the ranges.
TEST(ProgramTest, TimestampsAndDurations) {
  // Some rows worked out: 00:10 at -00:30 is 00:40 in UTC. 00:30 on the first day of year 1 at
  // +01:00 is 23:30 of the day before, hence out of range. Half a second before 1970 is second -1
  // plus 500,000,000 nanoseconds, so int() gives -1. 2562047h47m16s is 9,223,372,036 seconds, and
  // with .854775807 it is the largest 64-bit count of nanoseconds; one more is refused.
  const std::vector<Case> cases = {
      {"timestamp('2024-01-01T00:00:00Z') < timestamp('2025-01-01T00:00:00Z')", "true"},
      {"string(timestamp('2009-02-13T23:31:30.5+01:00'))", "\"2009-02-13T22:31:30.5Z\""},
      {"string(timestamp('2009-02-13T00:10:00.000000001-00:30'))", "\"2009-02-13T00:40:00.000000001Z\""},
      {"timestamp('2009-02-13T23:31:30')", "error(cannot parse timestamp: 2009-02-13T23:31:30)"},
      {"timestamp('2009-02-30T00:00:00Z')", "error(cannot parse timestamp: 2009-02-30T00:00:00Z)"},
      {"timestamp('2009-02-13 23:31:30Z')", "error(cannot parse timestamp: 2009-02-13 23:31:30Z)"},
      {"timestamp('2009-02-13T24:00:00Z')", "error(cannot parse timestamp: 2009-02-13T24:00:00Z)"},
      {"timestamp('2009-02-13T23:31:30.1234567891Z')", "error(cannot parse timestamp: 2009-02-13T23:31:30.1234567891Z)"},
      {"timestamp('0001-01-01T00:30:00+01:00')", "error(timestamp out of range)"},
      {"timestamp(-62135596800) == timestamp('0001-01-01T00:00:00Z')", "true"},
      {"timestamp(253402300800)", "error(timestamp out of range)"},
      {"int(timestamp('1969-12-31T23:59:59.5Z'))", "-1"},
      {"string(duration('1h30m')) == '5400s' && duration('1.5h') == duration('90m')", "true"},
      {"string(duration('-1.5s'))", "\"-1.5s\""},
      {"string(duration('-0.25s'))", "\"-0.25s\""},
      {"duration('1us') == duration('1000ns') && duration('1\u00b5s') == duration('1us')", "true"},
      {"duration('+.5s') == duration('500ms') && duration('0') == duration('0s')", "true"},
      {"int(duration('2562047h47m16.854775807s'))", "9223372036854775807"},
      {"duration('2562047h47m16.854775808s')", "error(duration out of range)"},
      {"duration('1')", "error(cannot parse duration: 1)"},
      {"duration('1d')", "error(cannot parse duration: 1d)"},
      {"duration('.s')", "error(cannot parse duration: .s)"},
      {"duration('')", "error(cannot parse duration: )"},
      {"duration('-2h').getHours() == -2 && duration('-90s').getMinutes() == -1", "true"},
      {"timestamp('2009-02-13T23:31:30Z').getHours('+05:30') == 5 && "
       "timestamp('2009-02-13T23:31:30Z').getMinutes('+05:30') == 1", "true"},
      // Daylight saving time: New York is five hours behind in winter, four in summer.
      {"timestamp('2024-01-15T12:00:00Z').getHours('America/New_York') == 7 && "
       "timestamp('2024-07-15T12:00:00Z').getHours('America/New_York') == 8", "true"},
      {"timestamp('2024-01-01T00:00:00Z').getHours('Nowhere/Atlantis')", "error(unknown time zone: Nowhere/Atlantis)"},
      {"timestamp('2024-01-01T00:00:00Z').getHours('25:00')", "error(unknown time zone: 25:00)"},
      {"timestamp('2024-12-31T12:00:00Z').getDayOfYear() == 365 && timestamp('2024-03-03T00:00:00Z').getDayOfWeek() == 0",
       "true"},
      {"type(duration('1s')) == google.protobuf.Duration && type(timestamp(0)) == google.protobuf.Timestamp", "true"},
      {"dyn(duration('1s')) == dyn(1)", "false"},
      {"dyn(duration('1s')) < dyn(1)", "error(no such overload)"},
      {"dyn(timestamp(0)) + dyn(timestamp(0))", "error(no such overload)"},
      {"dyn(duration('1s')) * dyn(2)", "error(no such overload)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.text), c.want) << c.text;
}

// The deepest trees the parser lets through are checked, planned and
// evaluated on a 256 KiB stack.
TEST(ProgramTest, DeepTreesOnASmallStack) {
  // Appends n copies of the piece, so a prefix and a suffix repeated the same number of times stay
  // balanced.
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // At the ceiling, and past it (refused before anything recurses).
  const int n = kRecursionCeiling - 2;
  const int over = kRecursionCeiling * 4;
  // Each shape nests in another part of the grammar: unary operators, parentheses, literals,
  // operator chains, conditionals, macros, calls, selections and indexing. A recursion that is
  // bounded for one shape can still run deep for another, so new syntax that nests deserves a row
  // here.
  const std::vector<std::string> texts = {
      repeat("!", over) + "true",
      repeat("(", n) + "1" + repeat(" + 1)", n) + " > 0",
      repeat("(", over) + "1" + repeat(")", over) + " > 0",
      repeat("[", n) + repeat("]", n) + " != []",
      "1" + repeat(" + 1", n) + " > 0",
      "1" + repeat(" + 1", over) + " > 0",
      repeat("false ? false : ", n) + "true",
      repeat("[1].all(x, ", n) + "true" + repeat(")", n),
      repeat("{'a': ", n) + "1" + repeat("}", n) + " != {}",
      repeat("string(", n) + "'a'" + repeat(")", n) + " == 'a'",
      repeat("string(", over) + "'a'" + repeat(")", over) + " == 'a'",
      "m" + repeat(".a", n) + " == 1",
      "m" + repeat("['a']", over) + " == 1",
      "'a'" + repeat(".size()", n) + " > 0",
      repeat("true && ", over) + "true",
  };
  Activation act;
  // Bound so that the long chains on m pass the check as dyn and reach evaluation, where the first
  // key is already missing.
  act.values["m"] = Value::Map({});
  for (const std::string& text : texts) {
    // The whole pipeline runs inside the callback. The tree, the checked form and the program are
    // locals of Eval, so their destructors also run on the small stack, and a recursive destructor
    // counts against it as much as a recursive visitor.
    ASSERT_TRUE(base::testing::RunOnSmallStack(256 * 1024, [&] {
      ParseOptions options;
      options.max_recursion_depth = -1;
      options.max_code_points = -1;
      const std::string got = Eval(text, act, {}, options);
      // The point is to return at all, so a true result, an evaluation error and a refusal by
      // parser or checker are equally good. A "false", an "unknown" or a "plan: " message still
      // fails. The text is cut to 30 characters to keep the message readable.
      EXPECT_TRUE(got == "true" || got.starts_with("error") || got.starts_with("parse: ") ||
                  got.starts_with("check: ")) << text.substr(0, 30) << ": " << got;
    }));
  }
}

}  // namespace
}  // namespace quorl::shared::cel
