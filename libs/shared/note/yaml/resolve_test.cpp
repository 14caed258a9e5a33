/*
 * Checks which tag ResolveTag gives to plain texts, then what Value::Number makes of numeric ones.
 * The number tests look at three things side by side: the converted value, the literal as written
 * and the number's JSON form. They pin down that leaving the range of int64_t or double changes
 * the converted value but loses no digits of the other two.
 */
#include "shared/note/yaml/resolve.h"

#include <gtest/gtest.h>

#include <cmath>

#include "shared/note/yaml/value.h"

namespace quorl::shared::note::yaml {
namespace {

TEST(YamlResolveTagTest, CoreSchemaWithTimestamps) {
  struct Case {
    // Owns its text, because some rows are built at run time and a view of such a temporary would
    // dangle.
    std::string text;
    std::string_view tag;
  };
  // Accepted forms stand beside near misses. The longest prefixed literals have 1024 digits after
  // "0x" or "0o", and one more makes a string, while 400000 decimal digits are still an integer.
  // Dates must exist: February 29 passes in 2024 but not in 2023.
  const Case cases[] = {
      {"", kNullTag},
      {"~", kNullTag},
      {"null", kNullTag},
      {"Null", kNullTag},
      {"NULL", kNullTag},
      {"nULL", kStrTag},
      {"true", kBoolTag},
      {"False", kBoolTag},
      {"TRUE", kBoolTag},
      {"tRUE", kStrTag},
      // YAML 1.1 booleans are texts in the core schema.
      {"yes", kStrTag},
      {"no", kStrTag},
      {"on", kStrTag},
      {"y", kStrTag},
      {"0", kIntTag},
      {"-12", kIntTag},
      {"+12", kIntTag},
      {"012", kIntTag},
      {"0x1F", kIntTag},
      {"0xff", kIntTag},
      {"0o17", kIntTag},
      {"0x", kStrTag},
      {"0x" + std::string(kMaxRadixDigits, 'F'), kIntTag},
      {"0x" + std::string(kMaxRadixDigits + 1, 'F'), kStrTag},
      {"0o" + std::string(kMaxRadixDigits, '7'), kIntTag},
      {"0o" + std::string(kMaxRadixDigits + 1, '7'), kStrTag},
      {std::string(400000, '9'), kIntTag},
      {"0X1F", kStrTag},
      {"-0x1F", kStrTag},
      {"0o8", kStrTag},
      {"0b101", kStrTag},
      {"1_000", kStrTag},
      {"99999999999999999999999", kIntTag},
      {"1.5", kFloatTag},
      {".5", kFloatTag},
      {"1.", kFloatTag},
      {"-1e3", kFloatTag},
      {"1E+3", kFloatTag},
      {"1e400", kFloatTag},
      {"1e", kStrTag},
      {".", kStrTag},
      {"+", kStrTag},
      {"1.2.3", kStrTag},
      {".inf", kFloatTag},
      {"-.Inf", kFloatTag},
      {"+.INF", kFloatTag},
      {".nan", kFloatTag},
      {".NaN", kFloatTag},
      {"-.nan", kStrTag},
      {"inf", kStrTag},
      {"NaN", kStrTag},
      {"2001-12-14", kTimestampTag},
      {"2001-12-14t21:59:43.10-05:00", kTimestampTag},
      {"2001-12-14 21:59:43.10 -5", kTimestampTag},
      {"2001-12-15T02:59:43.1Z", kTimestampTag},
      {"2001-12-15 2:59:43.10", kTimestampTag},
      {"2001-1-5T02:59:43Z", kTimestampTag},
      {"2024-02-29", kTimestampTag},
      {"2023-02-29", kStrTag},
      {"2024-13-01", kStrTag},
      {"2024-04-31", kStrTag},
      {"2024-1-2", kStrTag},
      {"2024-01-02T25:00:00", kStrTag},
      {"2024-01-02T10:00", kStrTag},
      {"2024-01-02T10:00:00 ", kStrTag},
      {"2024-01-02T10:00:00+25", kStrTag},
      {"12:30:00", kStrTag},
      {"hello", kStrTag},
      {"1:20", kStrTag},
      {"-", kStrTag},
  };
  for (const Case& c : cases) {
    // The cut to 40 characters keeps the very long literals from flooding a failure message.
    EXPECT_EQ(ResolveTag(c.text), c.tag) << "text " << c.text.substr(0, 40);
  }
}

TEST(YamlNumberTest, IntegersKeepTheirDigitsBeyond64Bits) {
  struct Case {
    std::string_view literal;
    bool fits;
    int64_t value;        // when fits
    std::string_view json;
  };
  // The rows sit on both sides of the int64_t limits. The literal of 18 F digits is 2^72 - 1,
  // which IntToDecimal builds from the limbs 4722, 366482869 and 645213695.
  const Case cases[] = {
      {"12", true, 12, "12"},
      {"-0", true, 0, "0"},
      {"+007", true, 7, "7"},
      {"0x1F", true, 31, "31"},
      {"0o17", true, 15, "15"},
      {"9223372036854775807", true, INT64_MAX, "9223372036854775807"},
      {"-9223372036854775808", true, INT64_MIN, "-9223372036854775808"},
      {"9223372036854775808", false, 0, "9223372036854775808"},
      {"-9223372036854775809", false, 0, "-9223372036854775809"},
      {"18446744073709551616", false, 0, "18446744073709551616"},
      {"0xFFFFFFFFFFFFFFFFFF", false, 0, "4722366482869645213695"},
      {"0x7FFFFFFFFFFFFFFF", true, INT64_MAX, "9223372036854775807"},
  };
  for (const Case& c : cases) {
    auto v = Value::Number(c.literal);
    ASSERT_TRUE(v) << c.literal;
    EXPECT_TRUE(v->is_int()) << c.literal;
    EXPECT_EQ(v->fits_int64(), c.fits) << c.literal;
    // Rows that do not fit hold 0 only as a filler, so their value is not compared.
    if (c.fits) {
      EXPECT_EQ(v->int_value(), c.value) << c.literal;
    }
    // The literal stays as written, "+007" or "0x1F", while the JSON form below is "7" or "31":
    // JSON knows no plus sign, leading zeros or hexadecimal.
    EXPECT_EQ(v->literal(), c.literal);
    EXPECT_EQ(v->JsonNumber(), std::string(c.json)) << c.literal;
  }
  // 2^64 is a power of two, so a double holds it exactly although int64_t cannot.
  EXPECT_DOUBLE_EQ(Value::Number("18446744073709551616")->float_value(), 18446744073709551616.0);
}

TEST(YamlNumberTest, FloatsKeepTheirLiteral) {
  struct Case {
    std::string_view literal;
    double value;
    // Empty for the infinities, which JSON has no way to write.
    std::optional<std::string> json;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // JSON wants a digit on both sides of a dot, hence "0.5" for "+.5" and "1" for "1.". "1e400"
  // reads as infinity, but its JSON form still comes from the literal.
  const Case cases[] = {
      {"1.5", 1.5, "1.5"},
      {"+.5", 0.5, "0.5"},
      {"-.5", -0.5, "-0.5"},
      {"1.", 1.0, "1"},
      {"00.25", 0.25, "0.25"},
      {"-1.e5", -1e5, "-1e5"},
      {"1e400", inf, "1e400"},
      {"-1e400", -inf, "-1e400"},
      {"1e-400", 0.0, "1e-400"},
      {".inf", inf, std::nullopt},
      {"-.INF", -inf, std::nullopt},
  };
  for (const Case& c : cases) {
    auto v = Value::Number(c.literal);
    ASSERT_TRUE(v) << c.literal;
    EXPECT_TRUE(v->is_float()) << c.literal;
    EXPECT_EQ(v->float_value(), c.value) << c.literal;
    EXPECT_EQ(v->JsonNumber(), c.json) << c.literal;
  }
  // A NaN equals nothing, itself included, so it cannot be a row of the table.
  EXPECT_TRUE(std::isnan(Value::Number(".nan")->float_value()));
  EXPECT_FALSE(Value::Number("1_000"));
  EXPECT_FALSE(Value::Number("abc"));
  // Beyond the double range, literals still tell numbers apart.
  EXPECT_NE(*Value::Number("1e400"), *Value::Number("2e400"));
  // Integers compare by value, not by spelling.
  EXPECT_EQ(*Value::Number("0x1F"), Value::Int(31));
  EXPECT_EQ(Value::Float(3).JsonNumber(), "3");
}

}  // namespace
}  // namespace quorl::shared::note::yaml
