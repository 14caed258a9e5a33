#include "shared/tokenizer/charsmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "shared/tokenizer/testing/charsmap_builder.h"

namespace quorl::shared::tokenizer {
namespace {

using testing::BuildCharsmap;

std::string Size(uint32_t n) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  return out;
}

TEST(CharsmapTest, ParseRefusesMalformedValuesWithTheirMessages) {
  const struct {
    std::string text;  // base64 as it stands in the file
    std::string want;
  } cases[] = {
      {"", "the charsmap holds no trie size"},
      {base::EncodeBase64("abc"), "the charsmap holds no trie size"},
      {base::EncodeBase64(Size(6) + "123456"), "the trie size 6 is not a multiple of 4"},
      {base::EncodeBase64(Size(16) + "12345678"), "the trie size 16 exceeds the 8 bytes of the charsmap"},
      {"AAAA AAAA", "the charsmap is not base64: not the padded standard encoding"},
      {"AAAAAA", "the charsmap is not base64: not the padded standard encoding"},
      {"AAAAAA=", "the charsmap is not base64: not the padded standard encoding"},
      {"AAAA\nAAAA", "the charsmap is not base64: not the padded standard encoding"},
      {"AAAA*AAA", "the charsmap is not base64: not the padded standard encoding"},
      {"AAAA-_==", "the charsmap is not base64: not the padded standard encoding"},
  };
  for (const auto& c : cases) {
    auto map = Charsmap::Parse(c.text);
    ASSERT_FALSE(map) << c.text;
    EXPECT_EQ(map.error().Message(), c.want) << c.text;
  }
}

TEST(CharsmapTest, AnEmptyTrieFindsNothingAndLeavesTextAlone) {
  auto map = Charsmap::Parse(base::EncodeBase64(Size(0)));
  ASSERT_TRUE(map) << map.error().Message();
  EXPECT_TRUE(map->Empty());
  EXPECT_EQ(map->Lookup("a"), std::nullopt);
  for (const std::string text : {"", "plain", "Straße ﬁ 👨‍👩‍👧", "e\u0301"}) EXPECT_EQ(map->Normalize(text), text);
  // Invalid bytes come out as U+FFFD even without a map.
  EXPECT_EQ(map->Normalize("a\xff" "b\xc3"), "a\uFFFD" "b\uFFFD");
}

TEST(CharsmapTest, LookupFindsTheShortestPrefixThatEndsAtALeaf) {
  auto map = Charsmap::FromBytes(BuildCharsmap({
      {"a", "A"},
      {"ab", "never: a ends first"},
      {"ﬁ", "fi"},
      {"\u00ad", ""},   // dropped
      {"x", "last"},    // the last string, no NUL after it
  }));
  ASSERT_TRUE(map) << map.error().Message();
  const struct {
    std::string key;
    std::optional<std::string> want;
  } cases[] = {
      {"a", "A"}, {"ab", "A"}, {"abc", "A"}, {"ﬁ", "fi"}, {"\u00ad", ""}, {"x", "last"},
      {"b", std::nullopt}, {"", std::nullopt}, {"\xef", std::nullopt},  // a prefix of "ﬁ" without its leaf
  };
  for (const auto& c : cases) {
    const auto got = map->Lookup(c.key);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.want) << c.key;
  }
}

TEST(CharsmapTest, NormalizeRewritesClustersAndFallsBackToCharacters) {
  auto map = Charsmap::FromBytes(BuildCharsmap({
      {"e", "E"},
      {"\u0301", "'"},
      {"\u00ad", ""},
      {"\uFFFD", "?"},
      {"x\u0301\u0301", "whole"},  // 5 bytes: the cluster is looked up whole
      {"q", "Q"},
  }));
  ASSERT_TRUE(map) << map.error().Message();
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"e", "E"},
      {"e\u0301", "E"},                     // the base's replacement stands for the cluster
      {"a\u0301", "a'"},                    // no replacement for the cluster: character by character
      {"x\u0301\u0301", "whole"},
      {"q\u0301\u0301\u0301", "Q'''"},       // 7 bytes: character by character
      {"so\u00adft", "soft"},                // an empty replacement drops the character
      {"bad\xff", "bad?"},                   // invalid bytes as U+FFFD, which the map replaces
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(map->Normalize(c.in), c.want) << c.in;
}

TEST(CharsmapTest, ADamagedTrieFindsNothingInsteadOfReadingOutOfBounds) {
  // Units whose offsets and values point past the trie and the strings.
  const std::vector<uint32_t> damaged = {0xFFFFFC00u, 0x61u | (0x3FFFFFu << 10), 0x162u, 0x80FFFFFFu};
  std::string bytes = Size(static_cast<uint32_t>(damaged.size() * 4));
  for (const uint32_t u : damaged) bytes += Size(u);
  bytes += "s";
  auto map = Charsmap::FromBytes(bytes);
  ASSERT_TRUE(map);
  for (const std::string& key : std::vector<std::string>{"a", "b", "ab", "\x01", std::string(1, 0), "zzzz"}) {
    EXPECT_EQ(map->Lookup(key), std::nullopt) << key;
  }
  EXPECT_EQ(map->Normalize("abc"), "abc");
}

}  // namespace
}  // namespace quorl::shared::tokenizer
