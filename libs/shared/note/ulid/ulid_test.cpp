/*
 * Checks the encoding, the generator and the validator against hand-worked values. Scripted
 * entropy sources fix the random bytes, the size of each read and the way a read fails, so whole
 * identifiers or exact messages can be compared. The first 10 characters carry 3 + 9 × 5 = 48
 * bits, just the timestamp, which is why the tests split identifiers there.
 */
#include "shared/note/ulid/ulid.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

namespace quorl::shared::note::ulid {
namespace {

// Hands out the given bytes, at most chunk at a time, then ends.
class FixedEntropy : public Entropy {
 public:
  FixedEntropy(std::vector<uint8_t> bytes, size_t chunk) : bytes_(bytes.begin(), bytes.end()), chunk_(chunk) {}
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    size_t n = 0;
    // The smallest of the buffer, the chunk and what is left sets the count, so once the bytes run
    // out it is 0, the sign of an ended stream.
    while (n < out.size() && n < chunk_ && !bytes_.empty()) {
      out[n++] = bytes_.front();
      bytes_.pop_front();
    }
    return n;
  }

 private:
  std::deque<uint8_t> bytes_;
  size_t chunk_;
};

class FailingEntropy : public Entropy {
 public:
  base::Result<size_t> Read(std::span<uint8_t>) override { return base::Fail(err); }
  base::Error err = base::NewError("device unplugged");
};

TEST(EncodeTest, Bounds) {
  std::array<uint8_t, 16> zero{};
  EXPECT_EQ(Encode(zero), std::string(26, '0'));
  std::array<uint8_t, 16> ones;
  ones.fill(0xFF);
  // 128 bits fill 25 characters of 5 bits and leave 3 for the first, so the largest text starts
  // with 7, not Z.
  EXPECT_EQ(Encode(ones), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
  // One bit at the low end and one at the top of the random part.
  std::array<uint8_t, 16> low{};
  low[15] = 1;
  EXPECT_EQ(Encode(low), std::string(25, '0') + "1");
  std::array<uint8_t, 16> b{};
  b[6] = 0x80;  // bit 79: character 10 (index 10) holds bits 79..75
  // Bit 79 is the top of its group of five, worth 16, and index 16 of the alphabet is G.
  EXPECT_EQ(Encode(b), "0000000000G000000000000000");
}

TEST(GeneratorTest, TimeThenRandom) {
  // Chunks of 3 make NewID read 3, 3, 3 and 1 bytes, so it must join short reads.
  Generator g{std::make_shared<FixedEntropy>(std::vector<uint8_t>(10, 0), 3)};
  const auto id = g.NewID(base::Time::FromUnixNanos(1'000'000));  // 00:00:00.001Z
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_EQ(id->substr(0, 10), "0000000001");
  EXPECT_EQ(id->substr(10), std::string(16, '0'));
  // Nanoseconds below a millisecond are dropped.
  Generator g2{std::make_shared<FixedEntropy>(std::vector<uint8_t>(10, 0xFF), 10)};
  EXPECT_EQ(g2.NewID(base::Time::FromUnixNanos(1'999'999)).value(), "0000000001ZZZZZZZZZZZZZZZZ");
}

TEST(GeneratorTest, KnownTimestamp) {
  // 2016-07-30T23:54:10.259Z is 1469922850259 ms.
  Generator g{std::make_shared<FixedEntropy>(std::vector<uint8_t>(10, 0), 10)};
  EXPECT_EQ(g.NewID(base::Time::FromUnixMillis(1469922850259)).value().substr(0, 10), "01ARZ3NDEK");
}

TEST(GeneratorTest, Failures) {
  Generator none;
  auto r = none.NewID(base::Time::Now());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ErrNoEntropy());
  EXPECT_EQ(r.error().Message(), "no entropy source for a ULID");

  // Reads give 4, 4 and 1 bytes, then 0 with one byte still wanted, which NewID turns into an
  // error instead of looping.
  Generator short_stream{std::make_shared<FixedEntropy>(std::vector<uint8_t>(9, 1), 4)};
  r = short_stream.NewID(base::Time::Now());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("read the random bits of a ULID: ")) << r.error().Message();

  auto failing = std::make_shared<FailingEntropy>();
  Generator broken{failing};
  r = broken.NewID(base::Time::Now());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "read the random bits of a ULID: device unplugged");
  EXPECT_TRUE(base::Is(r.error(), failing->err));
}

TEST(GeneratorTest, SecureDefault) {
  const Generator g = NewGenerator();
  const base::Time now = base::Time::FromUnixMillis(1700000000000);
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = g.NewID(now).value();
    EXPECT_TRUE(Valid(id)) << id;
    EXPECT_EQ(id.substr(0, 10), g.NewID(now).value().substr(0, 10));  // same millisecond, same prefix
    seen.insert(id);
  }
  // The time is fixed, so only the random bits can keep the 100 texts apart.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(ValidTest, Table) {
  EXPECT_TRUE(Valid("01ARZ3NDEKTSV4RRFFQ69G5FAV"));
  EXPECT_TRUE(Valid(std::string(26, 'Z')));  // too large for 128 bits, still accepted
  EXPECT_FALSE(Valid(std::string(25, '0')));
  EXPECT_FALSE(Valid(std::string(27, '0')));
  EXPECT_FALSE(Valid("01arz3ndektsv4rrffq69g5fav"));
  for (char bad : {'I', 'L', 'O', 'U', '-', ' '}) {
    std::string id(26, '0');
    id[5] = bad;
    EXPECT_FALSE(Valid(id)) << bad;
  }
}

}  // namespace
}  // namespace quorl::shared::note::ulid
