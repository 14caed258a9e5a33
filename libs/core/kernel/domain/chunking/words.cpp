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

}  // namespace

void SplitWords(std::string_view text, int64_t from, int64_t to, std::vector<Word>& out) {
  const std::string_view view = text.substr(0, static_cast<size_t>(to));
  int64_t chars_before = 0, letters_before = 0, unspelled_before = 0;
  if (!out.empty()) {
    const Word& last = out.back();
    chars_before = last.chars_before + last.chars;
    letters_before = last.letters_before + last.letters;
    unspelled_before = last.unspelled_before + (last.spelled ? 0 : 1);
  }

  bool in_word = false;
  Word word;
  // A word is misspelt when a character that is not allowed inside stands
  // between its first and its last letter or digit.
  bool seen_letter_or_digit = false;
  bool pending_bad = false;

  auto finish = [&](size_t end) {
    word.end = static_cast<int64_t>(end);
    out.push_back(word);
    chars_before += word.chars;
    letters_before += word.letters;
    unspelled_before += word.spelled ? 0 : 1;
    in_word = false;
  };

  int64_t chars = 0;
  size_t i = static_cast<size_t>(from);
  while (i < view.size()) {
    const auto b = static_cast<unsigned char>(view[i]);
    uint8_t cls;
    size_t size = 1;
    if (b < 0x80) {
      cls = kASCIIClasses[b];
    } else {
      const auto d = base::DecodeRune(view, i);
      cls = ClassifyRune(d);
      size = d.size;
    }
    if (cls & kSpace) {
      if (in_word) finish(i);
    } else {
      if (!in_word) {
        in_word = true;
        word = Word{};
        word.start = static_cast<int64_t>(i);
        word.char_start = chars;
        word.chars_before = chars_before;
        word.letters_before = letters_before;
        word.unspelled_before = unspelled_before;
        seen_letter_or_digit = false;
        pending_bad = false;
      }
      ++word.chars;
      if (cls & kLetterOrMark) ++word.letters;
      if (cls & kLetterOrDigit) {
        if (pending_bad) word.spelled = false;
        seen_letter_or_digit = true;
      } else if (seen_letter_or_digit && !(cls & kAllowedInside)) {
        pending_bad = true;
      }
    }
    i += size;
    ++chars;
  }
  if (in_word) finish(view.size());
}

Legibility ResolveLegibility(Legibility legibility) {
  if (legibility.Alphabetic == 0) legibility.Alphabetic = kDefaultAlphabetic;
  if (legibility.Dirty == 0) legibility.Dirty = kDefaultDirty;
  return legibility;
}

bool IsRangeLegible(const std::vector<Word>& words, size_t a, size_t b, Legibility resolved) {
  const Word& first = words[a];
  const Word& last = words[b - 1];
  const int64_t nonspace = last.chars_before + last.chars - first.chars_before;
  const int64_t letters = last.letters_before + last.letters - first.letters_before;
  if (nonspace <= 0) return false;
  if (static_cast<double>(letters) / static_cast<double>(nonspace) < resolved.Alphabetic) return false;
  if (resolved.Dirty < 0) return true;
  const int64_t count = static_cast<int64_t>(b - a);
  const int64_t unspelled = last.unspelled_before + (last.spelled ? 0 : 1) - first.unspelled_before;
  return static_cast<double>(unspelled) / static_cast<double>(count) <= resolved.Dirty;
}

}  // namespace quorl::core::kernel::domain::chunking::internal
