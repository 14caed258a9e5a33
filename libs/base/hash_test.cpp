/*
 * Checks the digests against known values, TextHash for collisions among similar short texts, the
 * hex conversions both ways, and the length of random hex.
 */
#include "base/hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/random.h"

namespace quorl::base {
namespace {

TEST(HashTest, Sha256OfKnownInputs) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  h.Update("a");
  // Splitting "abc" over two updates shows that only the joined bytes matter, not where the calls
  // divide them.
  h.Update("bc");
  EXPECT_EQ(h.FinishHex(), Sha256Hex("abc"));
}

TEST(HashTest, TextHashTellsApartTextsThatDifferAnywhere) {
  // Lengths around the word size, and texts differing in one byte at the
  // start, inside a full word, in the overlapping last word, or in length.
  const std::vector<std::string> texts = {
      "",        "a",        "b",         "ab",        "abcdefg",         "abcdefgh",        "abcdefgi",
      "bbcdefgh", "abcdefghi", "abcdefghj", "notes/n01234.md", "notes/n01235.md", "notes/n11234.md",
      "notes/n01234.m", "notes/n01234.md ", std::string(1, '\0'), std::string(2, '\0')};
  std::set<uint64_t> seen;
  for (const std::string& text : texts) {
    // The copy has its own storage, so equal hashes show that the content counts and not the
    // address.
    EXPECT_EQ(TextHash(text), TextHash(std::string(text))) << text;
    EXPECT_TRUE(seen.insert(TextHash(text)).second) << "'" << text << "' hashes as another text does";
  }
}

TEST(HashTest, HexRoundTripAndErrors) {
  // The explicit length keeps the leading zero byte, which would otherwise end the literal.
  EXPECT_EQ(HexEncode(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(HexDecode("00FF10").value(), std::string("\x00\xff\x10", 3));
  EXPECT_FALSE(HexDecode("abc"));
  // Even in length, so this reaches the digit check that "abc" never gets to.
  EXPECT_FALSE(HexDecode("zz"));
}

TEST(RandomTest, SecureHexHasTheAskedLength) {
  auto a = SecureRandomHex(32);
  auto b = SecureRandomHex(32);
  // Stops the test on failure, as both results are dereferenced below.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace quorl::base
