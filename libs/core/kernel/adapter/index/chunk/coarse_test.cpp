/*
 * Runs tables of cases through QueryBits and PrefixBound, comparing packed bytes as hex and bounds
 * as SQLite values.
 */
#include "core/kernel/adapter/index/chunk/coarse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/hash.h"

namespace quorl::core::kernel::adapter::index::chunk {
namespace {

TEST(QueryBitsTest, SetsABitForEachComponentAboveZeroTopBitFirst) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> vector;
    std::string want_hex;
  };
  // Zero, negative zero and NaN are not above zero, so they leave their bits clear. In the third
  // case only components five and eight count: 0x08 + 0x01 gives "09".
  const Case cases[] = {
      {{}, ""},
      {{0.5f}, "80"},
      {{0.0f, -0.0f, -1.0f, nan, 1e-30f, 0, 0, 2.0f}, "09"},
      // The ninth component is the top bit of the second byte.
      {{1, 1, 1, 1, 1, 1, 1, 1, 1}, "ff80"},
      {{-1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1}, "5555"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::HexEncode(QueryBits(c.vector)), c.want_hex) << c.want_hex;
  }
}

TEST(PrefixBoundTest, IsTheLeastValueAboveEveryTextWithThePrefix) {
  using platform::sqlite::Blob;
  using platform::sqlite::Value;
  struct Case {
    std::string prefix;
    Value want;
  };
  // The last byte goes up by one, so '/' (0x2F) becomes '0' (0x30). A trailing 0xFF cannot, so it
  // is dropped and the byte before it rises. With no byte left to raise, the bound is a blob,
  // which SQLite sorts after every text.
  const Case cases[] = {
      {"abc", Value("abd")},
      {"notes/", Value("notes0")},
      {"caf\xc3\xa9", Value("caf\xc3\xaa")},
      {"a\xff\xff", Value("b")},
      {"\xff\xff", Value(Blob{"\xff"})},
      {"", Value(Blob{"\xff"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrefixBound(c.prefix), c.want) << base::HexEncode(c.prefix);
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::chunk
