/*
 * Checks reading and writing of literal JSON against each other: what a number keeps, where a
 * repeated key lands, how much of the text a read accepts and how deep a value may go. Several
 * tests write a value, read the output again and compare, so a change to one direction shows up as
 * a mismatch with the other.
 */
#include "shared/note/yaml/literal_json.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/testing/deep_json.h"
#include "base/testing/small_stack.h"

namespace quorl::shared::note::yaml {
namespace {


TEST(LiteralJsonTest, NumbersKeepTheirLiteralsAndKinds) {
  // 18446744073709551616 is 2^64, one past the largest uint64, and 1e400 is past the range of a
  // double; both must survive as text.
  auto got = ReadLiteralJson(R"( [7, -3, 1.50, 1E3, 18446744073709551616, 1e400, [2], {"n": 3}] )");
  ASSERT_TRUE(got) << got.error().Message();
  const Value::Items& items = got->items();
  ASSERT_EQ(items.size(), 8u);
  struct Want {
    std::string literal;
    bool is_int;
  };
  const Want wants[] = {{"7", true}, {"-3", true}, {"1.50", false}, {"1E3", false},
                        {"18446744073709551616", true}, {"1e400", false}};
  // Covers the six numbers; the list and the object after them are checked separately below.
  for (size_t i = 0; i < std::size(wants); ++i) {
    EXPECT_EQ(items[i].literal(), wants[i].literal) << i;
    EXPECT_EQ(items[i].is_int(), wants[i].is_int) << i;
    EXPECT_EQ(items[i].JsonNumber(), std::optional<std::string>(wants[i].literal)) << i;
  }
  EXPECT_FALSE(items[4].fits_int64());
  EXPECT_EQ(items[6].items()[0].literal(), "2");
  EXPECT_EQ(items[7].Find("n")->literal(), "3");
}

TEST(LiteralJsonTest, TheFirstValueIgnoresWhatFollowsTheWholeReadDoesNot) {
  auto first = ReadFirstLiteralJson(R"(["a",1] trailing {)");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(*first, Value::List({Value::String("a"), *Value::Number("1")}));
  EXPECT_FALSE(ReadLiteralJson(R"(["a",1] trailing {)"));

  // Each text breaks off or goes wrong within the first value, so the lenient reader has to fail
  // as well as the strict one.
  for (const char* bad : {"", "   ", "[1,", "{\"a\" 1}", "tru", "-", "1.", "\"open"}) {
    EXPECT_FALSE(ReadFirstLiteralJson(bad)) << bad;
    EXPECT_FALSE(ReadLiteralJson(bad)) << bad;
  }
}

TEST(LiteralJsonTest, ARepeatedKeyKeepsItsFirstPlaceAndItsLastValue) {
  // The outer "a" and the inner "x" both repeat, which shows that each object tracks its own keys.
  auto got = ReadLiteralJson(R"({"a": 1, "b": {"x": 1, "x": [2]}, "a": "last", "c": null})");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, Value::Map({{"a", Value::String("last")},
                              {"b", Value::Map({{"x", Value::List({*Value::Number("2")})}})},
                              {"c", Value::Null()}}));
}

TEST(LiteralJsonTest, DeepNestingIsAnErrorNotACrash) {
  // On a 512 KiB stack, recursion that followed a million levels would overflow instead of
  // returning an error.
  ASSERT_TRUE(base::testing::RunOnSmallStack(512 * 1024, [] {
    for (const bool arrays : {true, false}) {
      for (const int depth : {base::kMaxJsonDepth + 1, 100'000, 1'000'000}) {
        SCOPED_TRACE(std::to_string(depth) + (arrays ? " arrays" : " objects"));
        auto got = ReadLiteralJson(base::testing::NestedJson(arrays, static_cast<size_t>(depth)));
        ASSERT_FALSE(got);
        const auto* syntax = base::As<base::JsonSyntaxError>(got.error());
        ASSERT_NE(syntax, nullptr) << got.error().Message();
        // The error points at the first container past the limit: 256 levels of one byte put it at
        // offset 256 for arrays, and five bytes a level put it at 1280 for objects.
        EXPECT_EQ(syntax->Offset, static_cast<size_t>(base::kMaxJsonDepth) * (arrays ? 1 : 5));
        EXPECT_EQ(syntax->What, "nests deeper than 256 levels");
      }
      // Exactly the limit must still read and come back byte for byte.
      const std::string fine = base::testing::NestedJson(arrays, static_cast<size_t>(base::kMaxJsonDepth));
      auto read = ReadLiteralJson(fine);
      ASSERT_TRUE(read) << read.error().Message();
      std::string written;
      ASSERT_TRUE(AppendLiteralJson(written, *read));
      EXPECT_EQ(written, fine);
    }
  }));
}

// A value built in code deeper than a reader takes is not written.
TEST(LiteralJsonTest, WritesNoValueDeeperThanItReads) {
  Value deep = *Value::Number("1");
  // Wraps the number in 256 lists, the deepest value that may be written; the number inside is no
  // level of its own.
  for (int i = 0; i < base::kMaxJsonDepth; ++i) deep = Value::List({std::move(deep)});
  std::string out;
  ASSERT_TRUE(AppendLiteralJson(out, deep));
  EXPECT_TRUE(ReadLiteralJson(out));
  // One map around the lists makes 257 levels, so maps and lists count towards the same limit.
  deep = Value::Map({{"a", std::move(deep)}});
  // Appending does not clear the string, so the earlier output has to go first.
  out.clear();
  auto refused = AppendLiteralJson(out, deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "the value nests deeper than 256 levels");
}

TEST(LiteralJsonTest, WritesBackCompactWithLiteralsAndSortedKeysOnRequest) {
  const std::string text =
      R"({"z": [1.50, -0, 1E3, 18446744073709551616], "a": {"q": "<\u00e9>", "b": true}, "m": null})";
  auto value = ReadLiteralJson(text);
  ASSERT_TRUE(value) << value.error().Message();
  std::string held, sorted;
  ASSERT_TRUE(AppendLiteralJson(held, *value));
  ASSERT_TRUE(AppendLiteralJson(sorted, *value, /*sort_keys=*/true));
  EXPECT_EQ(held, "{\"z\":[1.50,-0,1E3,18446744073709551616],\"a\":{\"q\":\"\\u003c\xc3\xa9\\u003e\",\"b\":true},"
                  "\"m\":null}");
  EXPECT_EQ(sorted, "{\"a\":{\"b\":true,\"q\":\"\\u003c\xc3\xa9\\u003e\"},\"m\":null,"
                    "\"z\":[1.50,-0,1E3,18446744073709551616]}");
  // Reading sorted output and sorting it again must change nothing.
  auto again = ReadLiteralJson(sorted);
  ASSERT_TRUE(again);
  std::string twice;
  ASSERT_TRUE(AppendLiteralJson(twice, *again, /*sort_keys=*/true));
  EXPECT_EQ(twice, sorted);

  auto prefix = ReadLiteralJsonPrefix(R"( {"a":1} })");
  ASSERT_TRUE(prefix);
  // The blank at offset 0 counts and the one after the brace does not: the object fills offsets 1
  // to 7, so the end is 8.
  EXPECT_EQ(prefix->end, 8u);
}

}  // namespace
}  // namespace quorl::shared::note::yaml
