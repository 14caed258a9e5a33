/*
 * Checks the JSON helpers against fixed texts, against nlohmann's own parser and, where node is
 * installed, against JSON.stringify. Two handlers drive ReadJson: EventLog turns the events into
 * one string whose order can be compared, while Counter keeps only a number, so huge texts cost it
 * nothing. Nest builds values of a chosen shape and depth, and Readers puts the readers behind one
 * signature, so the nesting test runs the same cases through each of them. The depth tests run on
 * a small stack, where recursion over the whole text would overflow instead of passing by luck.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/small_stack.h"

namespace quorl::base {
namespace {

TEST(JsonTest, StringEscapes) {
  // The last byte, 0xFF, can never occur in valid UTF-8, so it comes out as the six-character
  // escape; the expected text is a raw string, so its backslashes are meant literally.
  EXPECT_EQ(JsonString("<&>\xE2\x80\xA8\xE2\x80\xA9\xFF"), R"("\u003c\u0026\u003e\u2028\u2029\ufffd")");
  EXPECT_EQ(JsonString("a\"b\\c\n\t\x01"), R"("a\"b\\c\n\t\u0001")");
  // Valid text outside ASCII is not escaped: the two bytes of U+00E9 pass through unchanged.
  EXPECT_EQ(JsonString("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

TEST(JsonTest, ArraysOfTextsAndIntegers) {
  EXPECT_EQ(JsonArray(std::vector<std::string>{}), "[]");
  EXPECT_EQ(JsonArray(std::vector<std::string>{"a\"b", "<", std::string("\xff", 1)}), R"(["a\"b","\u003c","\ufffd"])");
  EXPECT_EQ(JsonArray(std::vector<int64_t>{}), "[]");
  // INT64_MAX would show a detour through double, which cannot hold it and would round it up to
  // 9223372036854775808.
  EXPECT_EQ(JsonArray(std::vector<int64_t>{1, -2, INT64_MAX}), "[1,-2,9223372036854775807]");
}

// Writes each event as a word, so a test can compare the whole order.
class EventLog final : public JsonHandler {
 public:
  std::string log;
  Result<void> Null() override { return Add("null"); }
  Result<void> Bool(bool value) override { return Add(value ? "true" : "false"); }
  Result<void> Number(std::string_view literal) override { return Add("num:" + std::string(literal)); }
  Result<void> String(std::string value) override { return Add("str:" + value); }
  Result<void> BeginObject() override { return Add("{"); }
  Result<void> Key(std::string key) override { return Add("key:" + key); }
  Result<void> EndObject() override { return Add("}"); }
  Result<void> BeginArray() override { return Add("["); }
  Result<void> EndArray() override { return Add("]"); }

 private:
  // Joins the words with single spaces. The string value "stop" fails before it is logged, so log
  // then ends with the last event accepted; a key "stop" arrives as "key:stop" and does not fail.
  Result<void> Add(const std::string& word) {
    if (word == "str:stop") return Fail(NewError("stopped"));
    if (!log.empty()) log += ' ';
    log += word;
    return Ok();
  }
};

TEST(JsonTest, ReadTellsEveryPartInOrderKeepingNumberLiterals) {
  EventLog events;
  const std::string text = R"( {"a": [1.50, -0, 1E3, true, null], "b\u00e9": {}, "c": "x\ud800"} tail)";
  auto end = ReadJson(text, events);
  ASSERT_TRUE(end) << end.error().Message();
  // ReadJson reads one value and leaves what follows alone, so the rest of the text, its leading
  // space included, is still there after the returned offset.
  EXPECT_EQ(text.substr(*end), " tail");
  EXPECT_EQ(events.log, "{ key:a [ num:1.50 num:-0 num:1E3 true null ] key:b\xc3\xa9 { } key:c str:x\xef\xbf\xbd }");

  EventLog stopped;
  auto failed = ReadJson(R"(["a", "stop", "b"])", stopped);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "stopped");
  // The failure at "stop" ends the reading at once: neither "b" nor the closing bracket reaches
  // the handler.
  EXPECT_EQ(stopped.log, "[ str:a");

  for (const char* bad : {"", "[1,]", "{\"a\" 1}", "-", "\"\\x\""}) {
    EventLog ignored;
    EXPECT_FALSE(ReadJson(bad, ignored)) << bad;
  }
}

TEST(JsonTest, MembersComeWithTheirValuesAsWritten) {
  std::vector<std::string> seen;
  const std::string text = R"({"a" : [1.0, 2e3] , "b":{"c":null},"a":"\u0041"} after)";
  auto end = ForEachJsonMember(text, 0, [&](std::string key, std::string_view value) -> Result<void> {
    seen.push_back(key + "=" + std::string(value));
    return Ok();
  });
  ASSERT_TRUE(end) << end.error().Message();
  EXPECT_EQ(text.substr(*end), " after");
  EXPECT_EQ(seen, (std::vector<std::string>{"a=[1.0, 2e3]", "b={\"c\":null}", "a=\"\\u0041\""}));
  EXPECT_EQ(SkipJsonSpace(" \t\r\n x", 0), 5u);

  for (const char* bad : {"[1]", "{\"a\":}", "{\"a\":1,}", "{1:2}"}) {
    EXPECT_FALSE(ForEachJsonMember(bad, 0, [](std::string, std::string_view) { return Ok(); })) << bad;
  }
  auto refused = ForEachJsonMember(R"({"a":1})", 0, [](std::string, std::string_view) -> Result<void> {
    return Fail(NewError("no"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "no");
}

TEST(JsonTest, CompactKeepsNumbersAndReescapesStrings) {
  EXPECT_EQ(CompactJson(R"( { "page" : 12 , "x": [1.50, -0e3, true, null], "s": "<\u00e9\/>" } )").value(),
            "{\"page\":12,\"x\":[1.50,-0e3,true,null],\"s\":\"\\u003c\xC3\xA9/\\u003e\"}");
  // The two surrogate escapes are one character, U+1F600, and must be joined into its four UTF-8
  // bytes rather than replaced one by one.
  EXPECT_EQ(CompactJson(R"("\ud83d\ude00")").value(), "\"\xF0\x9F\x98\x80\"");
}

TEST(JsonTest, CompactRefusesInvalidJson) {
  // "1 2" holds two valid values, which ScanJsonValue would accept up to the first; CompactJson
  // must reach the end of the text.
  for (std::string_view bad : {"", "{", "[1,]", "01", "1 2", "{\"a\" 1}", "\"\x01\"", "tru", "{'a':1}"}) {
    EXPECT_FALSE(CompactJson(bad)) << bad;
  }
  EXPECT_FALSE(CompactJson(std::string(5000, '[')));
}

TEST(JsonTest, ScanFindsTheEndOfOneValue) {
  // Two leading spaces and the 11 characters of the object give 13; the space before the comma is
  // not part of the value.
  EXPECT_EQ(ScanJsonValue(R"(  {"a":[1,2]} ,rest)").value(), 13u);
  EXPECT_EQ(ScanJsonValue("\"x\"y").value(), 3u);
}

TEST(JsonTest, SyntaxErrorsCarryTheirOffset) {
  auto scanned = ScanJsonValue("[1, }");
  ASSERT_FALSE(scanned);
  const auto* syntax = As<JsonSyntaxError>(scanned.error());
  ASSERT_NE(syntax, nullptr);
  // The offset is that of the unexpected brace itself, after the space: "[1, }" has it at index 4.
  EXPECT_EQ(syntax->Offset, 4u);
  EXPECT_EQ(scanned.error().Message(), "invalid JSON at offset 4: unexpected character");
  EXPECT_EQ(As<JsonSyntaxError>(ScanJsonValue("").error())->Offset, 0u);
}

// Counts what it is told and keeps nothing, so a reading of a large text
// takes no memory of its own.
class Counter final : public JsonHandler {
 public:
  int events = 0;
  Result<void> Null() override { return Count(); }
  Result<void> Bool(bool) override { return Count(); }
  Result<void> Number(std::string_view) override { return Count(); }
  Result<void> String(std::string) override { return Count(); }
  Result<void> BeginObject() override { return Count(); }
  Result<void> Key(std::string) override { return Count(); }
  Result<void> EndObject() override { return Count(); }
  Result<void> BeginArray() override { return Count(); }
  Result<void> EndArray() override { return Count(); }

 private:
  Result<void> Count() {
    ++events;
    return Ok();
  }
};

// A value of depth arrays, objects (each the member "a" of the next) or
// both in turn, around the number 1, and the offset of the bracket that
// opens level n (counted from 1).
struct Nested {
  std::string text;
  // Finds the nth opening bracket from the left, which is level n because Nest writes every
  // opening bracket before the first closing one. In {"a":{"a":1}} level 2 opens at 5. n must lie
  // between 1 and the depth, since the loop ends only at a match.
  size_t Opening(int n) const {
    size_t at = 0;
    for (int level = 0;; ++at) {
      if ((text[at] == '[' || text[at] == '{') && ++level == n) return at;
    }
  }
};

enum class Shape { kArrays, kObjects, kMixed };

// The loop writes the openings from the outside in and collects the closings in the same order, so
// these are appended reversed. kMixed starts with an array: depth 3 gives [{"a":[1]}].
Nested Nest(Shape shape, int depth) {
  Nested out;
  std::string closing;
  for (int i = 0; i < depth; ++i) {
    const bool array = shape == Shape::kArrays || (shape == Shape::kMixed && i % 2 == 0);
    out.text += array ? "[" : "{\"a\":";
    closing += array ? ']' : '}';
  }
  out.text += '1';
  out.text.append(closing.rbegin(), closing.rend());
  return out;
}

// Every reader of JSON text, each giving its failure.
struct NamedReader {
  const char* name;
  std::function<Error(std::string_view)> read;
};

std::vector<NamedReader> Readers() {
  // Success becomes an empty Error, which tests false, so for the readers listed here a true
  // result means the text was refused.
  const auto error_of = [](const auto& result) { return result ? Error() : result.error(); };
  return {
      {"ScanJsonValue", [=](std::string_view t) { return error_of(ScanJsonValue(t)); }},
      {"ReadJson",
       [=](std::string_view t) {
         // A fresh handler for each reading, so no count carries over to the next text.
         Counter counter;
         return error_of(ReadJson(t, counter));
       }},
      {"CompactJson", [=](std::string_view t) { return error_of(CompactJson(t)); }},
      {"ParseJson", [=](std::string_view t) { return error_of(ParseJson(t)); }},
      {"ParseOrderedJson", [=](std::string_view t) { return error_of(ParseOrderedJson(t)); }},
  };
}

// Depths far past the limit end at the bracket that opens one level too
// many, on a stack that recursion over the whole depth would overflow; the
// limit itself is read.
// A thread's small stack, as the readers must fit in; the sanitizers' frames
// are several times larger, so their builds give the same depth more room.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr size_t kSmallStack = 8 * 512 * 1024;
#else
constexpr size_t kSmallStack = 512 * 1024;
#endif

TEST(JsonTest, EveryReaderRefusesNestingPastTheLimit) {
  ASSERT_TRUE(testing::RunOnSmallStack(kSmallStack, [] {
    for (const Shape shape : {Shape::kArrays, Shape::kObjects, Shape::kMixed}) {
      for (const int depth : {100'000, 1'000'000}) {
        const Nested deep = Nest(shape, depth);
        for (const auto& reader : Readers()) {
          SCOPED_TRACE(std::string(reader.name) + " " + std::to_string(static_cast<int>(shape)) + " " +
                       std::to_string(depth));
          const Error err = reader.read(deep.text);
          ASSERT_TRUE(err);
          const auto* syntax = As<JsonSyntaxError>(err);
          ASSERT_NE(syntax, nullptr) << err.Message();
          // Level 257 opens at 256 for arrays, at 1280 for objects (five characters a level) and
          // at 768 for the mix (six for each pair), so the expected offset is computed, not
          // written out.
          EXPECT_EQ(syntax->Offset, deep.Opening(kMaxJsonDepth + 1));
          EXPECT_EQ(err.Message(), "invalid JSON at offset " + std::to_string(syntax->Offset) +
                                       ": nests deeper than 256 levels");
        }
      }
      const Nested at_limit = Nest(shape, kMaxJsonDepth);
      const Nested past = Nest(shape, kMaxJsonDepth + 1);
      for (const auto& reader : Readers()) {
        // The pair pins the limit from both sides: 256 levels give no error, 257 do.
        EXPECT_FALSE(reader.read(at_limit.text)) << reader.name;
        EXPECT_TRUE(reader.read(past.text)) << reader.name;
      }
      // A member's value counts the object around it.
      const Nested inner = Nest(shape, kMaxJsonDepth - 1);
      // 255 levels inside the outer object make 256, the deepest text that is accepted.
      EXPECT_TRUE(ForEachJsonMember("{\"m\":" + inner.text + "}", 0, [](std::string, std::string_view) {
                    return Ok();
                  }).has_value());
      const Nested too_deep = Nest(shape, kMaxJsonDepth);
      auto refused = ForEachJsonMember("{\"m\":" + too_deep.text + "}", 0,
                                       [](std::string, std::string_view) { return Ok(); });
      ASSERT_FALSE(refused);
      // The 5 is the length of {"m": before the value. The value's own level 256 is level 257 of
      // the whole text, so for arrays the error lies at 5 + 255 = 260.
      EXPECT_EQ(As<JsonSyntaxError>(refused.error())->Offset, 5 + too_deep.Opening(kMaxJsonDepth));
    }
  }));
}

// A value at the limit can be copied, compared, written and read again by
// nlohmann's recursive code on a small stack.
TEST(JsonTest, ParsedValuesAtTheLimitCopyAndWrite) {
  ASSERT_TRUE(testing::RunOnSmallStack(512 * 1024, [] {
    const Nested at_limit = Nest(Shape::kMixed, kMaxJsonDepth);
    auto parsed = ParseJson(at_limit.text);
    ASSERT_TRUE(parsed) << parsed.error().Message();
    const nlohmann::json copy = *parsed;
    EXPECT_EQ(copy, *parsed);
    // Comparing with the input works because Nest writes no white space and dump() without
    // arguments adds none.
    EXPECT_EQ(copy.dump(), at_limit.text);
    auto ordered = ParseOrderedJson(at_limit.text);
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->dump(), at_limit.text);
  }));
}

// Below the limit ParseJson reads what json::parse reads, and refuses what
// it refuses.
TEST(JsonTest, ParseJsonReadsAsNlohmannDoes) {
  // The cases cover what a wrapper could easily change: an integer above INT64_MAX, a repeated
  // key, a leading byte order mark and bare values that are neither array nor object.
  for (std::string_view text : {R"( {"b": [1, -2, 18446744073709551615, 1.5e3, true, null], "a": "\u00e9"} )",
                                R"({"k": 1, "k": 2})", "\xEF\xBB\xBF[1]", "\"x\"", "0"}) {
    auto parsed = ParseJson(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().Message();
    EXPECT_EQ(*parsed, nlohmann::json::parse(text)) << text;
  }
  auto ordered = ParseOrderedJson(R"({"z": 1, "a": {"y": 2, "b": 3}})");
  ASSERT_TRUE(ordered);
  // The member z stays before a; a plain nlohmann::json would sort them by key.
  EXPECT_EQ(ordered->dump(), R"({"z":1,"a":{"y":2,"b":3}})");

  struct Bad {
    std::string_view text;
    size_t offset;
  };
  // The lone surrogate is noticed only at the closing quote, index 7, where a second escape would
  // have to begin. ReadJson turns the same escape into U+FFFD, but ParseJson refuses it as
  // nlohmann does.
  for (const Bad bad : {Bad{"", 0}, Bad{"[1, }", 4}, Bad{"[1] x", 4}, Bad{"\"\xff\"", 1}, Bad{"\"\\ud800\"", 7},
                        Bad{"{\"a\" 1}", 5}}) {
    SCOPED_TRACE(bad.text);
    EXPECT_FALSE(nlohmann::json::accept(bad.text));
    auto parsed = ParseJson(bad.text);
    ASSERT_FALSE(parsed);
    const auto* syntax = As<JsonSyntaxError>(parsed.error());
    ASSERT_NE(syntax, nullptr);
    EXPECT_EQ(syntax->Offset, bad.offset);
    EXPECT_FALSE(syntax->What.empty());
    // nlohmann starts its exception texts with a "json.exception" tag, which must not show through
    // in What.
    EXPECT_EQ(syntax->What.find("json.exception"), std::string::npos) << syntax->What;
  }
}

TEST(JsonTest, NumbersAsJavaScriptWritesThem) {
  struct Case {
    double value;
    const char* want;
  };
  // The cases sit on both sides of the switches in form: 1e20 is written out and 1e21 is not, 1e-6
  // is a decimal and 1.5e-7 is not. 0.1 + 0.2 needs 17 digits to read back the same, and the last
  // two are the smallest and largest positive finite doubles.
  const Case cases[] = {{0, "0"},          {-0.0, "0"},        {1, "1"},           {1.6, "1.6"},
                        {4096, "4096"},    {-3.5, "-3.5"},     {1e21, "1e+21"},    {1e20, "100000000000000000000"},
                        {1e-6, "0.000001"}, {1.5e-7, "1.5e-7"}, {0.1 + 0.2, "0.30000000000000004"},
                        {123456789.125, "123456789.125"}, {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"}};
  for (const Case& c : cases) EXPECT_EQ(FormatJsonNumber(c.value), c.want) << c.value;
}

// Seeded random doubles of every magnitude, written here and by node's
// JSON.stringify from the same bits.
TEST(JsonTest, NumbersMatchNodeOverRandomDoubles) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  // The fixed seed gives the same values on every run, so a mismatch can be repeated.
  std::mt19937_64 random(20261218);
  std::vector<double> values;
  while (values.size() < 2000) {
    const double v = std::bit_cast<double>(random());
    // Random bits also form infinities and NaN, which JSON.stringify writes as null, so they are
    // drawn again.
    if (std::isfinite(v)) values.push_back(v);
  }
  // Random bits hardly ever give a short decimal, so 500 values from 0 to 999.99 with at most two
  // decimals are added.
  for (int i = 0; i < 500; ++i) values.push_back(static_cast<double>(random() % 100000) / 100.0);
  const std::string input = ::testing::TempDir() + "numbers.txt";
  {
    FILE* f = std::fopen(input.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The bits go out as 16 hex digits, highest first, matching the big-endian write and read in
    // the script, so no decimal conversion can alter a value on the way.
    for (double v : values) std::fprintf(f, "%016llx\n", static_cast<unsigned long long>(std::bit_cast<uint64_t>(v)));
    std::fclose(f);
  }
  const std::string script =
      "const b=Buffer.alloc(8);require('fs').readFileSync(process.argv[1],'utf8').trim().split('\\n')"
      ".forEach(h=>{b.writeBigUInt64BE(BigInt('0x'+h));console.log(JSON.stringify(b.readDoubleBE(0)))})";
  // The shell gets the script in double quotes, so the script itself must hold no double quote,
  // dollar sign or backtick. With -e, process.argv[1] is the first argument after the script, here
  // the input file.
  FILE* node = ::popen(("node -e \"" + script + "\" '" + input + "'").c_str(), "r");
  ASSERT_NE(node, nullptr);
  std::string output;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof(buffer), node)) output.append(buffer, n);
  // pclose waits for node and gives its exit status, so a script that failed stops the test before
  // its partial output is compared.
  ASSERT_EQ(::pclose(node), 0);
  std::istringstream lines(output);
  std::string line;
  size_t i = 0;
  for (; std::getline(lines, line) && i < values.size(); ++i) {
    EXPECT_EQ(FormatJsonNumber(values[i]), line) << std::bit_cast<uint64_t>(values[i]);
  }
  // Output with fewer lines than values ends the loop early without a mismatch; this catches it.
  EXPECT_EQ(i, values.size());
}

}  // namespace
}  // namespace quorl::base
