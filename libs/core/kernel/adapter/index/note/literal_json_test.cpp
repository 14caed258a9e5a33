/*
 * Checks that numbers read from JSON keep the digits they were written with, and that the two
 * readers differ on trailing text but refuse the same broken input.
 */
#include "core/kernel/adapter/index/note/literal_json.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::adapter::index::note {
namespace {

using shared::note::yaml::Value;

TEST(LiteralJsonTest, NumbersKeepTheirLiteralsAndKinds) {
  auto got = ReadLiteralJson(R"( [7, -3, 1.50, 1E3, 18446744073709551616, 1e400, [2], {"n": 3}] )");
  ASSERT_TRUE(got) << got.error().Message();
  const Value::Items& items = got->items();
  ASSERT_EQ(items.size(), 8u);
  struct Want {
    std::string literal;
    bool is_int;
  };
  // A fraction or an exponent makes a number no integer, so 1E3 is none although its value is
  // whole. 18446744073709551616 is 2 to the 64th: still an integer by its form, though no int64
  // holds it.
  const Want wants[] = {{"7", true}, {"-3", true}, {"1.50", false}, {"1E3", false},
                        {"18446744073709551616", true}, {"1e400", false}};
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

  // Blank text holds no first value, so even the lenient reader fails on it.
  for (const char* bad : {"", "   ", "[1,", "{\"a\" 1}", "tru", "-", "1.", "\"open"}) {
    EXPECT_FALSE(ReadFirstLiteralJson(bad)) << bad;
    EXPECT_FALSE(ReadLiteralJson(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::note
