#include "core/kernel/domain/chunking/words.h"

#include <unicode/uchar.h>

#include <array>

#include "base/unicode.h"

namespace quorl::core::kernel::domain::chunking::internal {
namespace {

enum : uint8_t {
  kSpace = 1,
  kLetterOrMark = 2,   // counts towards the alphabetic share
  kLetterOrDigit = 4,  // bounds the part of a word whose characters are checked
  kAllowedInside = 8,  // may stand between a word's first and last letter or digit
};

constexpr std::array<uint8_t, 128> MakeASCIIClasses() {
  std::array<uint8_t, 128> c{};
  for (int b : {'\t', '\n', '\v', '\f', '\r', ' '}) c[b] = kSpace;
  for (int b = 'a'; b <= 'z'; ++b) c[b] = kLetterOrMark | kLetterOrDigit | kAllowedInside;
  for (int b = 'A'; b <= 'Z'; ++b) c[b] = kLetterOrMark | kLetterOrDigit | kAllowedInside;
  for (int b = '0'; b <= '9'; ++b) c[b] = kLetterOrDigit | kAllowedInside;
  for (int b : {'\'', '-', '.'}) c[b] = kAllowedInside;
  return c;
}
constexpr std::array<uint8_t, 128> kASCIIClasses = MakeASCIIClasses();

// Classes of a character above U+007F. For words made only of ASCII the
// general spelling rule and the ASCII one agree, so one rule serves both.
uint8_t ClassifyRune(const base::DecodedRune& d) {
  if (!d.valid) return 0;
  const char32_t r = d.rune;
  if (base::IsSpace(r)) return kSpace;
  const uint32_t mask = U_GET_GC_MASK(static_cast<UChar32>(r));
  if (mask & U_GC_L_MASK) return kLetterOrMark | kLetterOrDigit | kAllowedInside;
  if (mask & U_GC_M_MASK) return kLetterOrMark | kAllowedInside;
  if (mask & U_GC_ND_MASK) return kLetterOrDigit | kAllowedInside;
  if (r == 0x2019 || r == 0x2011 || (r >= 0x3000 && r <= 0x303F) || (r >= 0xFF00 && r <= 0xFFEF)) {
    return kAllowedInside;
  }
  return 0;
}

// What the legibility test looks at in a run of words.
struct Counts {
  int64_t nonspace = 0;  // characters that are not white space
  int64_t letters = 0;   // of them, letters and marks
  int64_t words = 0;
  int64_t unspelled = 0;
};

bool IsLegibleCounts(const Counts& c, Legibility resolved) {
  if (c.nonspace <= 0) return false;
  if (static_cast<double>(c.letters) / static_cast<double>(c.nonspace) < resolved.Alphabetic) return false;
  if (resolved.Dirty < 0 || c.words == 0) return true;
  return static_cast<double>(c.unspelled) / static_cast<double>(c.words) <= resolved.Dirty;
}

}  // namespace

void SplitWords(std::string_view text, int64_t from, int64_t to, std::vector<Word>& out) {
  const std::string_view view = text.substr(0, static_cast<size_t>(to));
  const size_t n = view.size();
  // Most prose has a word every five to seven bytes; growing past this copies.
  out.reserve(out.size() + static_cast<size_t>(to - from) / 5 + 1);

  // The classes of the character at i, and its size in bytes.
  auto classify = [&](size_t i, size_t& size) -> uint8_t {
    const auto b = static_cast<unsigned char>(view[i]);
    if (b < 0x80) {
      size = 1;
      return kASCIIClasses[b];
    }
    const auto d = base::DecodeRune(view, i);
    size = d.size;
    return ClassifyRune(d);
  };

  int64_t chars = 0;  // characters of the range before i
  size_t i = static_cast<size_t>(from);
  while (i < n) {
    size_t size = 1;
    if (classify(i, size) & kSpace) {
      i += size;
      ++chars;
      continue;
    }
    Word word;
    word.start = static_cast<int64_t>(i);
    word.char_start = chars;
    int64_t word_chars = 0, letters = 0;
    // A word is misspelt when a character that is not allowed inside stands
    // between its first and its last letter or digit.
    bool seen_letter_or_digit = false, pending_bad = false, spelled = true;
    while (i < n) {
      const uint8_t cls = classify(i, size);
      if (cls & kSpace) break;
      ++word_chars;
      letters += (cls & kLetterOrMark) ? 1 : 0;
      if (cls & kLetterOrDigit) {
        spelled = spelled && !pending_bad;
        seen_letter_or_digit = true;
      } else if (seen_letter_or_digit && !(cls & kAllowedInside)) {
        pending_bad = true;
      }
      i += size;
    }
    word.end = static_cast<int64_t>(i);
    word.chars = word_chars;
    word.letters = letters;
    word.spelled = spelled;
    chars += word_chars;
    out.push_back(word);
  }
}

Legibility ResolveLegibility(Legibility legibility) {
  if (legibility.Alphabetic == 0) legibility.Alphabetic = kDefaultAlphabetic;
  if (legibility.Dirty == 0) legibility.Dirty = kDefaultDirty;
  return legibility;
}

bool IsRangeLegible(const std::vector<Word>& words, size_t a, size_t b, Legibility resolved) {
  Counts c;
  c.words = static_cast<int64_t>(b - a);
  for (size_t i = a; i < b; ++i) {
    c.nonspace += words[i].chars;
    c.letters += words[i].letters;
    c.unspelled += words[i].spelled ? 0 : 1;
  }
  return IsLegibleCounts(c, resolved);
}

}  // namespace quorl::core::kernel::domain::chunking::internal
