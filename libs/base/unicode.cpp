/*
 * Decodes UTF-8 text and measures, trims, normalizes and changes the case of it. Most functions
 * step through their input with DecodeRune, which reports an ill-formed byte as an invalid rune of
 * size 1, so a loop that adds the size moves on over any input. Normalization and full case
 * folding go through ICU's UTF-16 strings; ByValidRuns hands ICU the well-formed stretches and
 * copies bad bytes unchanged, while ToValidUTF8 replaces them. The only state kept between calls
 * is the pair of ICU normalizer pointers.
 */
#include "base/unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace quorl::base {

// The caller must pass i < s.size(), since the first byte is read unchecked. A failure consumes
// one byte however long the sequence claimed to be, so a text ending in E2 82 yields two bad
// runes. Complete, E2 82 AC gives (2 << 12) | (2 << 6) | 0x2C = 0x20AC.
DecodedRune DecodeRune(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  constexpr DecodedRune kBad{kReplacementChar, 1, false};
  // Yields the six payload bits, 0 to 63, so -1 is free to mean either the end of the text or a
  // byte that is no continuation.
  auto cont = [&](size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  // C0 and C1 could only spell values below 0x80 in two bytes. Starting at C2 rules those out, so
  // this branch needs no range check afterwards.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    const int c1 = cont(1);
    if (c1 < 0) return kBad;
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | c1), 2, true};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const int c1 = cont(1), c2 = cont(2);
    if (c1 < 0 || c2 < 0) return kBad;
    const char32_t r = static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2);
    // Rejects overlong forms (E0 80 80 would give 0) and UTF-16 surrogates (ED A0 80 would give
    // 0xD800).
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return kBad;
    return {r, 3, true};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 < 0 || c2 < 0 || c3 < 0) return kBad;
    const char32_t r = static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
    // The lead byte alone does not bound the value: F0 80 80 80 would give 0, and F4 90 80 80
    // would give 0x110000.
    if (r < 0x10000 || r > 0x10FFFF) return kBad;
    return {r, 4, true};
  }
  return kBad;
}

void AppendRune(std::string& out, char32_t r) {
  // These values have no valid UTF-8 form; substituting here keeps whatever is appended
  // well-formed.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementChar;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool IsASCII(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool IsValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Runs of ASCII, most of a stored text file's bytes, eight at a time.
    for (uint64_t word; i + 8 <= s.size(); i += 8) {
      std::memcpy(&word, s.data() + i, 8);
      // Tests the top bit of all eight bytes at once, so byte order does not matter. On a hit i
      // stays at the start of the word, and the decoder below takes one character before the next
      // attempt.
      if ((word & 0x8080808080808080ULL) != 0) break;
    }
    // The word loop may have consumed everything, and DecodeRune must not be called at the end.
    if (i == s.size()) break;
    const auto d = DecodeRune(s, i);
    if (!d.valid) return false;
    i += d.size;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  if (IsValidUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    const auto d = DecodeRune(s, i);
    // One replacement per bad byte, not per broken sequence.
    if (d.valid) out.append(s.substr(i, d.size));
    else AppendRune(out, kReplacementChar);
    i += d.size;
  }
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += DecodeRune(s, i).size;
  return n;
}

// The result is a view into s and never cuts a valid character; if n exceeds the rune count, it is
// all of s.
std::string_view PrefixRunes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t taken = 0; i < s.size() && taken < n; ++taken) i += DecodeRune(s, i).size;
  return s.substr(0, i);
}

int64_t UTF16Length(std::string_view s) { return UTF16Offset(s, s.size()); }

// An offset inside a character counts that whole character: for a two-byte letter, offsets 1 and 2
// both give 1.
int64_t UTF16Offset(std::string_view s, size_t byte_offset) {
  if (byte_offset > s.size()) byte_offset = s.size();
  int64_t units = 0;
  for (size_t i = 0; i < byte_offset;) {
    const auto d = DecodeRune(s, i);
    units += d.rune > 0xFFFF ? 2 : 1;
    i += d.size;
  }
  return units;
}

// Rounds down when units falls between the halves of a surrogate pair. For "a" followed by a
// four-byte emoji, 2 units give byte 1 and 3 units give byte 5. Counts past the end give s.size().
size_t ByteOffsetOfUTF16(std::string_view s, int64_t units) {
  if (units <= 0) return 0;
  int64_t seen = 0;
  for (size_t i = 0; i < s.size();) {
    const auto d = DecodeRune(s, i);
    const int64_t width = d.rune > 0xFFFF ? 2 : 1;
    if (seen + width > units) return i;
    seen += width;
    i += d.size;
    if (seen == units) return i;
  }
  return s.size();
}

namespace {

// Applies transform to every maximal valid UTF-8 run, passing invalid bytes through.
template <typename Transform>
std::string ByValidRuns(std::string_view s, Transform transform) {
  std::string out;
  out.reserve(s.size());
  size_t run_start = 0;
  size_t i = 0;
  while (i < s.size()) {
    const auto d = DecodeRune(s, i);
    if (d.valid) {
      i += d.size;
      continue;
    }
    // Flushes the run before the bad byte; the check skips empty runs, as between two adjacent bad
    // bytes. Because each run is transformed alone, a combining mark after a bad byte never
    // composes with a letter before it.
    if (i > run_start) out += transform(s.substr(run_start, i - run_start));
    out += s[i];
    i += 1;
    run_start = i;
  }
  if (i > run_start) out += transform(s.substr(run_start, i - run_start));
  return out;
}

std::string Normalize(std::string_view valid, const icu::Normalizer2* norm) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  if (norm->isNormalized(in, status) && U_SUCCESS(status)) return std::string(valid);
  // ICU calls do nothing when handed a status that already holds a failure, so it is cleared
  // before the second attempt. If that fails too, the text comes back unchanged.
  status = U_ZERO_ERROR;
  const icu::UnicodeString result = norm->normalize(in, status);
  if (U_FAILURE(status)) return std::string(valid);
  std::string out;
  result.toUTF8String(out);
  return out;
}

// The static is initialized once, even with concurrent first calls. ICU owns the instance, so it
// must not be deleted.
const icu::Normalizer2* NFC() {
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    return icu::Normalizer2::getNFCInstance(status);
  }();
  return instance;
}

const icu::Normalizer2* NFD() {
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    return icu::Normalizer2::getNFDInstance(status);
  }();
  return instance;
}

}  // namespace

std::string ToNFC(std::string_view s) {
  // ASCII text is the same in both normalization forms, so ICU can be skipped.
  if (IsASCII(s)) return std::string(s);
  return ByValidRuns(s, [](std::string_view run) { return Normalize(run, NFC()); });
}

std::string ToNFD(std::string_view s) {
  if (IsASCII(s)) return std::string(s);
  return ByValidRuns(s, [](std::string_view run) { return Normalize(run, NFD()); });
}

// Full folding, which may lengthen the text: "ß" becomes "ss", whereas FoldRune maps one code
// point to one and leaves it as it is.
std::string FoldCase(std::string_view s) {
  return ByValidRuns(s, [](std::string_view run) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(run.data(), static_cast<int32_t>(run.size())));
    text.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    text.toUTF8String(out);
    return out;
  });
}

// Maps rune by rune without looking at context, so a capital sigma at the end of a word becomes
// the ordinary small one. The byte length may change.
std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const DecodedRune r = DecodeRune(s, i);
    if (!r.valid) {
      out += s[i];
      i += 1;
      continue;
    }
    AppendRune(out, ToLowerRune(r.rune));
    i += r.size;
  }
  return out;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

char32_t ToLowerRune(char32_t rune) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(rune))); }

char32_t ToUpperRune(char32_t rune) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(rune))); }

char32_t FoldRune(char32_t rune) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(rune), U_FOLD_CASE_DEFAULT));
}

bool IsLetterOrDigit(char32_t rune) {
  const auto c = static_cast<UChar32>(rune);
  // Only decimal digits count as digits, in any script; a superscript two or a Roman numeral sign
  // is neither letter nor digit.
  return u_isalpha(c) || u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}

// Decided by script alone, so punctuation that Unicode assigns to the Common script, such as the
// ideographic full stop, gives false.
bool IsCJK(char32_t rune) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(rune), &status);
  if (U_FAILURE(status)) return false;
  return script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA ||
         script == USCRIPT_HANGUL;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
      return true;
  }
  if (r < 0x80) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_WHITE_SPACE);
}

std::string_view TrimLeftSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[start]);
    if (c < 0x80) {  // most text: no decoding
      // Must accept the same ASCII characters as IsSpace: the space and the range from tab to
      // carriage return.
      if (c != ' ' && (c < '\t' || c > '\r')) break;
      ++start;
      continue;
    }
    const auto d = DecodeRune(s, start);
    if (!d.valid || !IsSpace(d.rune)) break;
    start += d.size;
  }
  return s.substr(start);
}

std::string_view TrimSpace(std::string_view s) {
  s = TrimLeftSpace(s);
  size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last character.
    size_t back = end - 1;
    while (back > 0 && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80 && end - back < 4) --back;
    const auto d = DecodeRune(s, back);
    // The size check catches stray continuation bytes. In C2 A0 80 the walk back reaches C2, which
    // decodes as a two-byte space ending before the 80, so trimming stops and the bad byte is
    // kept.
    if (!d.valid || back + d.size != end || !IsSpace(d.rune)) break;
    end = back;
  }
  return s.substr(0, end);
}

}  // namespace quorl::base
