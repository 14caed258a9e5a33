/*
 * Checks the stored text of a frontmatter literally, reads it back through ReadHeadValues, and
 * checks that numbers without a JSON form are refused.
 */
#include "core/kernel/adapter/index/note/frontmatter_json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/kernel/adapter/index/note/cache.h"

namespace quorl::core::kernel::adapter::index::note {
namespace {

using shared::note::domain::Frontmatter;
using shared::note::yaml::Value;

TEST(EncodeFrontmatterTest, SortsKeysAtEveryLevelAndKeepsNumbersAsWritten) {
  Frontmatter fm;
  // The 21-digit integer is beyond 64 bits, so it survives only if its digits are carried as text.
  fm.emplace("b", Value::List({Value::Int(1), Value::String("x<y"), *Value::Number("123456789012345678901")}));
  fm.emplace("a", Value::Map({{"z", Value::Float(0.5)}, {"y", Value::Null()}, {"x", Value::Bool(false)}}));
  auto got = EncodeFrontmatter(fm);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, R"({"a":{"x":false,"y":null,"z":0.5},"b":[1,"x\u003cy",123456789012345678901]})");

  // What is stored reads back as the same values.
  auto back = ReadHeadValues(*got);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)->at("b").items()[1], Value::String("x<y"));
  EXPECT_EQ((*back)->at("a").Find("z")->float_value(), 0.5);
}

TEST(EncodeFrontmatterTest, RefusesWhatJSONCannotHold) {
  for (double bad : {INFINITY, -INFINITY, NAN}) {
    // The bad number sits in a list under a key, so its error has to pass up through the nested
    // calls.
    auto got = EncodeFrontmatter({{"k", Value::List({Value::Float(bad)})}});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Message().starts_with("unsupported value: ")) << got.error().Message();
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::note
