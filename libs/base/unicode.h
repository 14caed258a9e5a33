// UTF-8 and UTF-16 helpers, and Unicode normalisation and case folding.
//
// Texts are UTF-8 byte strings that may hold invalid bytes (file names on
// Linux may hold any bytes). Every function here says what it does with them:
// decoding reads an invalid byte as U+FFFD of width one; normalisation and
// folding pass invalid bytes through unchanged and transform the valid runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorl::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // kReplacementChar for an invalid byte
  size_t size;    // bytes read: 1 to 4; 1 for an invalid byte
  bool valid;
};

// Decodes the character at s[i] (i < s.size()).
DecodedRune DecodeRune(std::string_view s, size_t i);
void AppendRune(std::string& out, char32_t rune);

bool IsValidUTF8(std::string_view s);
// Each invalid byte becomes U+FFFD.
std::string ToValidUTF8(std::string_view s);
bool IsASCII(std::string_view s);

// Characters, an invalid byte counting as one.
size_t RuneCount(std::string_view s);
// The first n characters of s, an invalid byte counting as one.
std::string_view PrefixRunes(std::string_view s, size_t n);
// UTF-16 code units: two for a character above U+FFFF, one for an invalid byte.
int64_t UTF16Length(std::string_view s);
// The UTF-16 unit offset of a byte offset (clamped to the text).
int64_t UTF16Offset(std::string_view s, size_t byte_offset);
// The byte offset of a UTF-16 unit offset; a unit inside a surrogate pair maps
// to the start of its character; past the end maps to s.size().
size_t ByteOffsetOfUTF16(std::string_view s, int64_t units);

// Unicode normalisation forms C and D.
std::string ToNFC(std::string_view s);
std::string ToNFD(std::string_view s);
// Unicode full case folding (C and F mappings: "ß" folds to "ss").
std::string FoldCase(std::string_view s);
// Each character lowered by its simple Unicode mapping (one character to
// one); invalid bytes kept.
std::string ToLower(std::string_view s);
// "A".."Z" lowered, every other byte kept.
std::string ToLowerASCII(std::string_view s);

// The simple lower-case mapping of one character (one character to one).
char32_t ToLowerRune(char32_t rune);
// The simple (one-rune) upper case of a rune.
char32_t ToUpperRune(char32_t rune);
// The simple case folding of one character (one character to one: "ß" stays).
char32_t FoldRune(char32_t rune);
// A letter (general category L) or a decimal digit (Nd).
bool IsLetterOrDigit(char32_t rune);
// A character of the Han, Hiragana, Katakana or Hangul scripts, which are
// written without spaces between words.
bool IsCJK(char32_t rune);

// Unicode white space (the White_Space property).
bool IsSpace(char32_t rune);
// The system's trims, one of each kind.
//
// TrimSpace and TrimLeftSpace remove Unicode white space (invalid bytes are
// not space), at both ends or at the start. TrimLeft and TrimRight remove
// every byte of an ASCII cutset from one end: TrimRight(line, "\r").
std::string_view TrimSpace(std::string_view s);
std::string_view TrimLeftSpace(std::string_view s);

// Plain loops: the usual cutset is one or two literal bytes, which inline to
// direct compares on every line of a note.
constexpr std::string_view TrimLeft(std::string_view s, std::string_view cutset) {
  while (!s.empty() && cutset.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  return s;
}

constexpr std::string_view TrimRight(std::string_view s, std::string_view cutset) {
  while (!s.empty() && cutset.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

}  // namespace quorl::base
