#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl::base {
namespace {

TEST(UnicodeTest, DecodeReadsInvalidBytesAsReplacementOfWidthOne) {
  const std::string s = "a\xC3\xA9\xFF\xE2\x82\xF0\x9F\x98\x80";
  std::vector<std::pair<char32_t, size_t>> got;
  for (size_t i = 0; i < s.size();) {
    auto d = DecodeRune(s, i);
    got.emplace_back(d.rune, d.size);
    i += d.size;
  }
  const std::vector<std::pair<char32_t, size_t>> want = {
      {'a', 1}, {0xE9, 2}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0x1F600, 4}};
  EXPECT_EQ(got, want);
  EXPECT_FALSE(IsValidUTF8(s));
  EXPECT_EQ(ToValidUTF8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // Overlong and surrogate encodings are invalid.
  EXPECT_FALSE(IsValidUTF8("\xC0\xAF"));
  EXPECT_FALSE(IsValidUTF8("\xED\xA0\x80"));
}

// ASCII is checked in words of eight: a sequence anywhere around a word's
// edge, and one cut off by the end, is judged as the rune decoder judges it.
TEST(UnicodeTest, ValidityHoldsAtEveryOffsetAfterASCII) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"two bytes", "\xC3\xA9", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"a lone continuation", "\x80", false},
      {"overlong", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
  };
  for (const Case& c : cases) {
    for (size_t before = 0; before <= 17; ++before) {
      for (const std::string after : {"", "tail of the text"}) {
        const std::string s = std::string(before, 'a') + c.bytes + after;
        EXPECT_EQ(IsValidUTF8(s), c.valid) << c.name << " after " << before << " bytes, then " << after.size();
      }
      // Cut off by the end of the text.
      if (c.valid) {
        const std::string cut = std::string(before, 'a') + c.bytes.substr(0, c.bytes.size() - 1);
        EXPECT_FALSE(IsValidUTF8(cut)) << c.name << " cut off after " << before << " bytes";
      }
    }
  }
  EXPECT_TRUE(IsValidUTF8(""));
  EXPECT_TRUE(IsValidUTF8(std::string(64, 'x')));
}

TEST(UnicodeTest, ToLowerMapsEachCharacterAndKeepsInvalidBytes) {
  EXPECT_EQ(ToLower("Ärger WORK"), "ärger work");
  EXPECT_EQ(ToLower("\xff" "A"), "\xff" "a");
  EXPECT_EQ(ToLower("STRASSE ẞ"), "strasse ß");
}

TEST(UnicodeTest, PrefixRunesCountsCharactersNotBytes) {
  EXPECT_EQ(PrefixRunes("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(PrefixRunes("\xFF\xFE" "ab", 3), "\xFF\xFE" "a");  // an invalid byte counts as one
  EXPECT_EQ(PrefixRunes("ab", 5), "ab");
  EXPECT_EQ(PrefixRunes("ab", 0), "");
}

TEST(UnicodeTest, UTF16Units) {
  const std::string s = "a\xF0\x9F\x98\x80" "b";  // a, U+1F600, b
  EXPECT_EQ(UTF16Length(s), 4);
  EXPECT_EQ(UTF16Offset(s, 5), 3);
  EXPECT_EQ(ByteOffsetOfUTF16(s, 3), 5u);
  EXPECT_EQ(ByteOffsetOfUTF16(s, 2), 1u);  // inside the surrogate pair
  EXPECT_EQ(ByteOffsetOfUTF16(s, 99), s.size());
  EXPECT_EQ(UTF16Length("\xFF\xFE"), 2);
}

TEST(UnicodeTest, NormalisationPassesInvalidBytesThrough) {
  const std::string composed = "\xC3\xA9";      // é
  const std::string decomposed = "e\xCC\x81";   // e + combining acute
  EXPECT_EQ(ToNFC(decomposed), composed);
  EXPECT_EQ(ToNFD(composed), decomposed);
  EXPECT_EQ(ToNFC("x\xFF" + decomposed), "x\xFF" + composed);
  EXPECT_EQ(ToNFC("plain"), "plain");
}

TEST(UnicodeTest, FullCaseFolding) {
  EXPECT_EQ(FoldCase("Stra\xC3\x9F" "e"), "strasse");
  EXPECT_EQ(FoldCase("STRASSE"), "strasse");
  EXPECT_EQ(FoldCase("\xCE\xA3\xFF"), "\xCF\x83\xFF");  // Σ folds to σ; the bad byte stays
  EXPECT_EQ(ToLowerASCII("AbC\xC3\x89"), "abc\xC3\x89");
}

TEST(UnicodeTest, TrimSpaceUsesUnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace(" \t\xC2\xA0x y\xE2\x80\x83\n"), "x y");
  EXPECT_EQ(TrimSpace("\xFF "), "\xFF");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_TRUE(IsSpace(0x2028));
  EXPECT_FALSE(IsSpace(0x200B));  // zero width space is not white space
}

TEST(UnicodeTest, Trims) {
  EXPECT_EQ(TrimLeftSpace("\xC2\xA0 \t```x "), "```x ");
  EXPECT_EQ(TrimLeftSpace("\xFF "), "\xFF ");
  EXPECT_EQ(TrimLeftSpace("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");  // a byte order mark is no space
  EXPECT_EQ(TrimLeftSpace(" \n"), "");
  EXPECT_EQ(TrimSpace("\xE2\x80\x83"), "");
  EXPECT_EQ(TrimSpace("x\xE2\x80"), "x\xE2\x80");  // a cut character is not space

  EXPECT_EQ(TrimRight("line\r\r", "\r"), "line");
  EXPECT_EQ(TrimRight("word \t#", " \t"), "word \t#");
  EXPECT_EQ(TrimRight("//", "/"), "");
  EXPECT_EQ(TrimLeft("\t value ", " \t"), "value ");
  EXPECT_EQ(TrimLeft("", " "), "");
  static_assert(TrimRight("a. .", " .") == "a");
}

TEST(UnicodeTest, CharacterClasses) {
  EXPECT_EQ(ToLowerRune(U'Ä'), U'ä');
  EXPECT_EQ(ToLowerRune(U'Σ'), U'σ');
  EXPECT_EQ(ToLowerRune(U'7'), U'7');
  EXPECT_EQ(ToUpperRune(U'ä'), U'Ä');
  EXPECT_EQ(ToUpperRune(U'σ'), U'Σ');
  EXPECT_EQ(ToUpperRune(U'7'), U'7');
  // Simple folding: final sigma and capital sigma meet, ß stays one character.
  EXPECT_EQ(FoldRune(U'Σ'), FoldRune(U'ς'));
  EXPECT_EQ(FoldRune(U'ß'), U'ß');
  EXPECT_EQ(FoldRune(U'K'), U'k');
  for (char32_t c : {U'a', U'Ж', U'٣', U'京', U'ア'}) EXPECT_TRUE(IsLetterOrDigit(c)) << static_cast<int>(c);
  for (char32_t c : {U' ', U'-', U'…', U'Ⅳ'}) EXPECT_FALSE(IsLetterOrDigit(c)) << static_cast<int>(c);
  for (char32_t c : {U'京', U'ひ', U'カ', U'한'}) EXPECT_TRUE(IsCJK(c)) << static_cast<int>(c);
  for (char32_t c : {U'a', U'Ж', U'1', U'。'}) EXPECT_FALSE(IsCJK(c)) << static_cast<int>(c);
}

}  // namespace
}  // namespace quorl::base
