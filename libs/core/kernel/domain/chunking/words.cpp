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
  int64_t weight = 0;   // characters that count
  int64_t letters = 0;  // of them, letters and marks
  int64_t pieces = 0;
  int64_t unspelled = 0;
};

bool IsLegibleCounts(const Counts& c, Legibility resolved) {
  if (c.weight <= 0) return false;
  if (static_cast<double>(c.letters) / static_cast<double>(c.weight) < resolved.Alphabetic) return false;
  if (resolved.Dirty < 0 || c.pieces == 0) return true;
  return static_cast<double>(c.unspelled) / static_cast<double>(c.pieces) <= resolved.Dirty;
}

constexpr int64_t kMostWeight = 16;  // the most characters one word weighs
constexpr int64_t kDataTransitions = 4;  // letter-digit changes that make a piece data

bool IsHexDigit(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}

// One piece of a word: its characters from the first letter or digit to the
// last; what stands around them is held back until another letter or digit
// comes.
struct Piece {
  bool seen = false;
  bool last_was_letter = false;
  bool hex = true;  // only hexadecimal digits, "-" and ":"
  int64_t chars = 0, letters = 0, digits = 0, bad = 0, transitions = 0;
  int64_t held_chars = 0, held_letters = 0, held_bad = 0;
  bool held_hex = true;

  void Add(uint8_t cls, unsigned char ascii) {
    if (cls & kLetterOrDigit) {
      const bool letter = (cls & kLetterOrMark) != 0;
      if (seen) {
        chars += held_chars;
        letters += held_letters;
        bad += held_bad;
        hex = hex && held_hex;
        if (letter != last_was_letter) ++transitions;
      }
      held_chars = held_letters = held_bad = 0;
      held_hex = true;
      ++chars;
      letter ? ++letters : ++digits;
      hex = hex && IsHexDigit(ascii);
      seen = true;
      last_was_letter = letter;
      return;
    }
    if (!seen) return;
    ++held_chars;
    held_letters += (cls & kLetterOrMark) ? 1 : 0;
    held_bad += (cls & kAllowedInside) ? 0 : 1;
    held_hex = held_hex && (ascii == '-' || ascii == ':');
  }

  // Adds what the piece weighs to word.
  void Finish(Word& word) const {
    if (!seen || letters == 0) return;  // numbers, dates, times, symbols
    if (hex && digits > 0) {
      word.weight += chars;
      ++word.pieces;
      return;
    }
    if (transitions >= kDataTransitions) {
      word.weight += chars;
      ++word.pieces;
      ++word.unspelled;
      return;
    }
    if (digits > letters) return;  // a number with a unit or a time stamp
    word.weight += chars - digits;
    word.letters += letters;
    ++word.pieces;
    if (bad >= 2 && bad * 5 > chars) ++word.unspelled;
  }
};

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
    int64_t word_chars = 0;
    enum class Skip { kNone, kTag, kTarget } skip = Skip::kNone;
    bool link = false;
    unsigned char before = 0, last = 0;  // the two ASCII bytes before; 0 for others
    Piece piece;
    while (i < n) {
      const uint8_t cls = classify(i, size);
      if (cls & kSpace) break;
      ++word_chars;
      const auto b = static_cast<unsigned char>(view[i]);
      const unsigned char ascii = b < 0x80 ? b : 0;
      i += size;
      if (skip != Skip::kNone) {
        if ((skip == Skip::kTag && ascii == '>') || (skip == Skip::kTarget && ascii == ')')) skip = Skip::kNone;
      } else if (ascii == '(' && last == ']') {
        // The target of a Markdown link: only its text reads as prose.
        piece.Finish(word);
        piece = {};
        skip = Skip::kTarget;
      } else if (ascii == '<') {
        piece.Finish(word);
        piece = {};
        skip = Skip::kTag;
      } else if (ascii == '>') {
        piece = {};  // the end of a tag begun in an earlier word
      } else {
        if (ascii == '/' && last == '/' && before == ':') link = true;
        piece.Add(cls, ascii);
      }
      before = last;
      last = ascii;
    }
    if (skip == Skip::kNone) piece.Finish(word);
    if (link) word.weight = word.letters = word.pieces = word.unspelled = 0;
    if (word.weight > kMostWeight) {
      word.letters = word.letters * kMostWeight / word.weight;
      word.weight = kMostWeight;
    }
    word.end = static_cast<int64_t>(i);
    word.chars = word_chars;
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
  for (size_t i = a; i < b; ++i) {
    c.weight += words[i].weight;
    c.letters += words[i].letters;
    c.pieces += words[i].pieces;
    c.unspelled += words[i].unspelled;
  }
  return IsLegibleCounts(c, resolved);
}

}  // namespace quorl::core::kernel::domain::chunking::internal
