/*
 * Checks the path of a model vector from floats to signed bytes, from bytes to coarse bits, and
 * the cosine of a float query against the bytes. Fixed tables cover rounding, clamping, bit order
 * and degenerate input. Two loops then vary the length to exercise both the four-lane part and the
 * remainder of the similarity sum.
 */
#include "core/kernel/domain/vector/vector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace quorl::core::kernel::domain::vector {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(BytesTest, Examples) {
  // 0.1 / 0.4 * 127 is 31.75 and gives 32; 0.0016 gives about 0.508 and rounds to 1, while 0.00157
  // gives about 0.499 and rounds to 0.
  const std::vector<float> in = {0.1f, 0.3f, -0.2f, 1.0f, -1.0f, 0.0016f, 0.00157f};
  EXPECT_THAT(Bytes(in), ElementsAre(32, 95, -64, 127, -127, 1, 0));
}

TEST(BytesTest, EdgeValues) {
  EXPECT_THAT(Bytes(std::vector<float>{}), IsEmpty());
  const float inf = std::numeric_limits<float>::infinity();
  // 0.3984 comes to about 126.49, just short of the 126.5 from which values round to 127.
  const std::vector<float> in = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 0.4f, -0.4f, 0.3984f, -0.0f};
  EXPECT_THAT(Bytes(in), ElementsAre(0, 127, -127, 127, -127, 126, 0));
}

TEST(QuantizeTest, HalvesGoAwayFromZero) {
  // 0.2 / 0.4 * 127 is exactly 63.5 in double precision.
  ASSERT_EQ(0.2 / 0.4 * 127, 63.5);
  EXPECT_EQ(Quantize(0.2), 64);
  EXPECT_EQ(Quantize(-0.2), -64);
  // Just below a half rounds down, just above rounds up.
  EXPECT_EQ(Quantize(std::nextafter(0.2, 0.0)), 63);
  EXPECT_EQ(Quantize(std::nextafter(-0.2, 0.0)), -63);
  EXPECT_EQ(Quantize(1e300), 127);
  EXPECT_EQ(Quantize(-1e300), -127);
}

TEST(CoarseBitsTest, MostSignificantBitFirst) {
  // Positive bytes at 0, 3 and 4 set 0x80, 0x10 and 0x08, together 0x98. The ninth value opens a
  // second byte at its top bit.
  const std::vector<int8_t> q = {5, 0, -3, 127, 1, 0, 0, 0, 9};
  EXPECT_THAT(CoarseBits(q), ElementsAre(0x98, 0x80));
  EXPECT_THAT(CoarseBits(std::vector<int8_t>{}), IsEmpty());
  EXPECT_THAT(CoarseBits(std::vector<int8_t>{1, 1, 1, 1, 1, 1, 1, 1}), ElementsAre(0xFF));
  EXPECT_THAT(CoarseBits(std::vector<int8_t>{-1, -1, -1, -1, -1, -1, -1, 1}), ElementsAre(0x01));
}

TEST(SimilarityBytesTest, Table) {
  struct Case {
    std::vector<float> query;
    std::vector<int8_t> stored;
    double want;
  };
  const Case cases[] = {
      {{1, 0}, {127, 0}, 1},
      {{1, 0}, {0, 5}, 0},
      {{1, 0}, {-127, 0}, -1},
      {{1, 0, 0}, {1, 0, 0, 0}, 0},  // lengths differ
      {{}, {}, 0},
      {{1, 2, 3}, {0, 0, 0}, 0},
      {{0, 0, 0}, {1, 2, 3}, 0},
      // The scale cancels: an unnormalised query against small bytes.
      {{3, 4}, {3, 4}, 1},
      {{3, 4}, {4, -3}, 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(SimilarityBytes(c.query, c.stored), c.want);
}

// Every dimension counts exactly once, whatever the length's remainder by four.
TEST(SimilarityBytesTest, CoversEveryDimensionOnce) {
  // Lengths 1 to 9 cover no, one and two full blocks of four, with every remainder from 0 to 3.
  for (size_t n = 1; n <= 9; ++n) {
    for (size_t k = 0; k < n; ++k) {
      std::vector<float> query(n, 0);
      std::vector<int8_t> stored(n, 0);
      query[k] = 0.5f;
      stored[k] = 100;
      EXPECT_DOUBLE_EQ(SimilarityBytes(query, stored), 1) << n << " " << k;
      // The second stored value doubles the stored norm but adds nothing to the dot product: 50 /
      // sqrt(0.25 * 20000) is 1 / sqrt(2). For n = 1 it lands on k itself, hence the guard.
      stored[(k + 1) % n] = 100;
      if (n > 1) {
        EXPECT_NEAR(SimilarityBytes(query, stored), 1 / std::sqrt(2.0), 1e-12) << n << " " << k;
      }
    }
  }
}

TEST(SimilarityBytesTest, AgreesWithPlainCosine) {
  // The fixed seed makes each run use the same numbers.
  std::mt19937 rng(3);
  std::normal_distribution<float> normal;
  for (size_t n : {5u, 7u, 64u, 384u, 1027u}) {
    std::vector<float> query(n), v(n);
    for (size_t i = 0; i < n; ++i) {
      query[i] = normal(rng);
      v[i] = normal(rng);
    }
    double norm = 0;
    for (float x : v) norm += static_cast<double>(x) * x;
    // Only the stored side is normalised; the query stays as drawn.
    for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
    const std::vector<int8_t> stored = Bytes(v);
    double dot = 0, qq = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
      dot += static_cast<double>(query[i]) * stored[i];
      qq += static_cast<double>(query[i]) * query[i];
      bb += static_cast<double>(stored[i]) * stored[i];
    }
    // The reference uses the same stored bytes, so quantisation loss plays no part. The tolerance
    // leaves room for the float lanes against sums in double.
    EXPECT_NEAR(SimilarityBytes(query, stored), dot / std::sqrt(qq * bb), 1e-5) << n;
  }
}

}  // namespace
}  // namespace quorl::core::kernel::domain::vector
