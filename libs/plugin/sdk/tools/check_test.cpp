/*
 * Runs JSON argument text through the tool argument checker and compares the outcome with exact
 * sentences or values. A sample record with a nested record supplies the schema, which the tests
 * share as one constant object. The first tests go the whole way from text to filled record, so
 * they cover what the schema refuses as well as what fails later, when a number does not fit its
 * field. The others call the steps directly: decoding, normalising against a schema, reading a
 * literal as an integer and formatting a limit. Most are tables of input and expected result, and
 * print the input when a row fails.
 */
#include "plugin/sdk/tools/check.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "plugin/sdk/tools/record.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugin::sdk::tools {
namespace {

// Nested inside Args::links to exercise paths such as links[0].role. All four members are plain
// strings without flags, so each one is required, and a missing one is reported under its indexed
// path.
struct Link {
  std::string from;
  std::string fingerprint;
  std::string address;
  std::string role;
  static constexpr auto Fields() {
    return std::tuple{Describe(&Link::from, "from", "path of the linking note"),
                      Describe(&Link::fingerprint, "fingerprint", "fingerprint of the link"),
                      Describe(&Link::address, "address", "where the link points"),
                      Describe(&Link::role, "role", "what the link is for")};
  }
};

// One member for each kind of rule under test. Only path and title are required: limit and wait
// can be absent by type, and the rest carry kOmitEmpty.
struct Args {
  std::string path;
  std::string title;
  // A 64-bit integer gets no minimum or maximum in its schema, so a whole number that is too large
  // passes the check and fails when the record is filled.
  std::optional<int64_t> limit;
  std::vector<std::string> paths;
  std::optional<double> wait;
  std::vector<Link> links;
  // The narrow types bring their own limits into the schema: -128 to 127 here, 0 to 4294967295 for
  // count.
  int8_t small = 0;
  uint32_t count = 0;
  // The array's size becomes both the least and the most number of items, hence "exactly 2 items"
  // in the expected text.
  std::array<int64_t, 2> pair{};
  static constexpr auto Fields() {
    return std::tuple{Describe(&Args::path, "path", "path of the note"),
                      Describe(&Args::title, "title", "title of the note"),
                      Describe(&Args::limit, "limit", "most results"),
                      Describe(&Args::paths, "paths", "more paths", kOmitEmpty),
                      Describe(&Args::wait, "wait", "seconds to wait"),
                      Describe(&Args::links, "links", "links to check", kOmitEmpty),
                      Describe(&Args::small, "small", "a small number", kOmitEmpty),
                      Describe(&Args::count, "count", "a count", kOmitEmpty),
                      Describe(&Args::pair, "pair", "two numbers", kOmitEmpty)};
  }
};

// Built on first use and kept for the whole run, so the reference and the pointers taken from it
// stay valid in every test.
const Schema& ArgsSchema() {
  static const Schema schema = *CreateSchema<Args>();
  return schema;
}

// The outcome of reading the arguments: the error's text, or "" when accepted.
std::string Problem(std::string_view json) {
  auto args = ReadArguments<Args>(ArgsSchema(), json);
  return args ? std::string() : args.error().Message();
}

// The rows also fix precedence and order. A wrongly cased "Path" is reported as missing arguments,
// not as an unknown one. Missing names follow declared order (fingerprint, address, role), while
// unknown names come sorted (alpha before zeta). A null for a required argument is a type problem,
// not a missing argument.
TEST(CheckTest, EachProblemIsOneSentenceNamingTheArgument) {
  // Forty nines are a whole number within ReadInteger's 1000 digits, so the integer check accepts
  // them. They overflow int64_t only when the record is filled, which gives the bare "is invalid".
  // 1e999 takes the same route with exactly 1000 digits; 1e1000 needs 1001 and is already refused
  // as not an integer.
  const std::string forty(40, '9');
  struct Case {
    std::string json;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"({"path":"a.md","title":"T","limit":2.5})", "the argument limit must be an integer, not a number"},
      {R"({"path":"a.md","title":"T","limit":25e-1})", "the argument limit must be an integer, not a number"},
      {R"({})", "the arguments path, title are missing"},
      {R"({"Path":"Notes/Topic.md"})", "the arguments path, title are missing"},
      {R"({"title":"T"})", "the argument path is missing"},
      {R"({"path":null,"title":"T"})", "the argument path must be a string, not null"},
      {R"({"path":"a.md","title":"T","paths":"Notes/Topic.md"})", "the argument paths must be an array, not a string"},
      {R"({"path":"a.md","title":"T","limit":)" + forty + "}", "the argument limit is invalid"},
      {R"({"path":"a.md","title":"T","limit":1e999})", "the argument limit is invalid"},
      {R"({"path":"a.md","title":"T","limit":1e1000})", "the argument limit must be an integer, not a number"},
      {R"({"path":"a.md","title":"T","small":128})", "the argument small is invalid: it must be at most 127"},
      {R"({"path":"a.md","title":"T","small":-129})", "the argument small is invalid: it must be at least -128"},
      {R"({"path":"a.md","title":"T","count":-1})", "the argument count is invalid: it must be at least 0"},
      {R"({"path":"a.md","title":"T","count":4294967296})",
       "the argument count is invalid: it must be at most 4294967295"},
      {R"({"path":"a.md","title":"T","pair":[1,2,3]})", "the argument pair is invalid: it must have exactly 2 items"},
      {R"({"path":"a.md","title":"T","pair":[1,"2"]})", "the argument pair[1] must be an integer, not a string"},
      {R"({"path":"a.md","title":"T","links":[{"from":"Notes/Topic.md"}]})",
       "the arguments links[0].fingerprint, links[0].address, links[0].role are missing"},
      {R"({"path":"a.md","title":"T","links":[{"from":"a","fingerprint":"f","address":"b","role":5}]})",
       "the argument links[0].role must be a string, not an integer"},
      {R"({"path":"a.md","title":"T","links":[{"from":"a","fingerprint":"f","address":"b","role":"r","x":1}]})",
       "the argument links[0].x is not known"},
      {R"({"path":"a.md","title":"T","zeta":1,"alpha":null})", "the arguments alpha, zeta are not known"},
      {R"({"path":"a.md","title":"T"} {})", "the arguments are not JSON"},
      {R"({"path":"a.md","title":)", "the arguments are not JSON"},
      {"", "the arguments path, title are missing"},
      {"null", "the arguments path, title are missing"},
      // Accepted.
      {R"({"path":"a.md","title":"T"})", ""},
      {R"({"path":"a.md","title":"T","limit":null,"wait":null,"paths":null})", ""},
      {R"({"path":"a.md","title":"T","limit":3.0,"small":127,"count":4294967295e0,"pair":[1e1,-0]})", ""},
      {R"({"path":"a.md","title":"T","limit":-9223372036854775808})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Problem(c.json), c.want) << c.json;
}

TEST(CheckTest, IntegersReachTheRecordAsWholeNumbersAndOtherNumbersAsSent) {
  // The literals 1e1 and 30e-1 must be rewritten as 10 and 3 before the record is filled, because
  // the integer parsing there takes plain digits only.
  auto args = ReadArguments<Args>(ArgsSchema(), R"({"path":"a.md","title":"T","limit":1e1,"wait":3,"pair":[30e-1,-0]})");
  ASSERT_TRUE(args) << args.error().Message();
  EXPECT_EQ(args->limit, 10);
  EXPECT_EQ(args->wait, 3.0);
  EXPECT_EQ(args->pair, (std::array<int64_t, 2>{3, 0}));

  // The normalised value itself: integer literals rewritten, numbers kept.
  auto decoded = DecodeArguments(R"({"limit":1e2,"wait":3.50,"path":"a","title":"b"})");
  // Two things are tested: that decoding succeeded, and that it found a value at all, since empty
  // input succeeds with none.
  ASSERT_TRUE(decoded && *decoded);
  auto normal = NormalizeValue(&ArgsSchema(), **decoded, "");
  ASSERT_TRUE(normal) << normal.error().Message();
  // The keys come out in byte order because an object is a sorted map, not in the order sent. 3.50
  // keeps its text because wait is a number, not an integer.
  EXPECT_EQ(WriteJson(*normal), R"({"limit":100,"path":"a","title":"b","wait":3.50})");
}

TEST(CheckTest, NotJsonKeepsWhereReadingStopped) {
  auto bad = DecodeArguments(R"({"a":1} [2])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "the arguments are not JSON");
  const auto* syntax = base::As<base::JsonSyntaxError>(bad.error());
  ASSERT_NE(syntax, nullptr);
  // Counting from zero, the first object fills bytes 0 to 6 and the space is byte 7, so 8 is the
  // bracket that opens the second value.
  EXPECT_EQ(syntax->Offset, 8u);
}

TEST(CheckTest, ReadIntegerDecidesOnTheLiteralsExactValue) {
  struct Case {
    std::string literal;
    std::optional<std::string> want;
  };
  // The exponent is applied to the digits before deciding: -12.50e1 is -125 and 100e-2 is 1, while
  // 1e-1 leaves a fraction and gives none. Zero with a very large exponent, as in 0e1001, is
  // expected to give none too, and 007 is read although JSON itself forbids leading zeros.
  const std::vector<Case> cases = {
      {"3", "3"},          {"3.0", "3"},      {"30e-1", "3"},     {"1.5e1", "15"},     {"-0", "0"},
      {"1E2", "100"},      {"1e+2", "100"},   {"100e-2", "1"},    {"-12.50e1", "-125"}, {"0.000e-5000", std::nullopt},
      {"0.000", "0"},      {"007", "7"},      {"3.5", std::nullopt}, {"1e-1", std::nullopt},
      {"1e999", "1" + std::string(999, '0')}, {"1e1000", std::nullopt}, {"0e1001", std::nullopt},
      {std::string(1000, '9'), std::string(1000, '9')}, {std::string(1001, '9'), std::nullopt},
      {"10e-1", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadInteger(c.literal), c.want) << c.literal;
}

TEST(CheckTest, LimitsCompareExactlyWithTheValueSent) {
  Schema schema;
  schema.types = {"integer"};
  schema.single_type = true;
  schema.maximum = 9007199254740992.0;  // 2^53: the next integer is no double
  schema.minimum = -0.5;
  // Schema owns its parts through unique_ptr and cannot be copied, so Clone makes the second one.
  // It keeps both limits and differs in accepting fractions.
  Schema number = schema.Clone();
  number.types = {"number"};
  struct Case {
    const Schema* schema;
    std::string literal;
    std::string want;
  };
  // 9007199254740993 would round to 2^53 as a double and slip under the maximum, so the comparison
  // has to use the literal. For the same reason 1e400, too large for a double, is still above the
  // maximum, and -1e-400, too small for one, is still above -0.5.
  const std::vector<Case> cases = {
      {&schema, "9007199254740992", ""},
      {&schema, "9007199254740993", "the argument n is invalid: it must be at most 9007199254740992"},
      {&schema, "0", ""},
      {&schema, "-1", "the argument n is invalid: it must be at least -0.5"},
      {&number, "-0.4", ""},
      {&number, "-0.6", "the argument n is invalid: it must be at least -0.5"},
      {&number, "1e400", "the argument n is invalid: it must be at most 9007199254740992"},
      {&number, "-1e-400", ""},
  };
  for (const auto& c : cases) {
    auto got = NormalizeValue(c.schema, Value{Value::Number{c.literal}}, "n");
    EXPECT_EQ(got ? std::string() : got.error().Message(), c.want) << c.literal;
  }
}

TEST(CheckTest, FormatLimitWritesNoExponent) {
  EXPECT_EQ(FormatLimit(0), "0");
  EXPECT_EQ(FormatLimit(-128), "-128");
  EXPECT_EQ(FormatLimit(0.5), "0.5");
  EXPECT_EQ(FormatLimit(4294967295.0), "4294967295");
  // A shortest form would normally switch to an exponent at this size; the digits are expected in
  // full.
  EXPECT_EQ(FormatLimit(1e21), "1000000000000000000000");
}

}  // namespace
}  // namespace quorl::plugin::sdk::tools
