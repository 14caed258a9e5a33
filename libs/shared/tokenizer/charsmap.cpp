/*
 * Decodes a compiled character map and rewrites text with it. Parse undoes the base64 and hands
 * over to FromBytes, which checks the sizes and splits the bytes into trie units and a block of
 * NUL-terminated strings. Normalize walks the text by grapheme cluster and asks Lookup for
 * replacements, first for a short cluster as a whole and then for its characters.
 */
#include "shared/tokenizer/charsmap.h"

#include <cstring>

#include "base/base64.h"
#include "base/format.h"
#include "base/unicode.h"
#include "shared/tokenizer/graphemes.h"

namespace quorl::shared::tokenizer {
namespace {

using base::Errorf;
using base::Fail;
using base::NewError;

// Bit 31 is kept in the label, so a unit with that bit set never equals a key byte.
constexpr uint32_t Label(uint32_t unit) { return unit & 0x800000FFu; }
constexpr bool HasLeaf(uint32_t unit) { return (unit & 0x100u) != 0; }
constexpr uint32_t Value(uint32_t unit) { return unit & 0x7FFFFFFFu; }
// Bit 9 scales the offset by 256: 0x1400 gives 5, and 0x1600 gives 5 << 8 = 1280.
constexpr uint32_t Offset(uint32_t unit) { return (unit >> 10) << ((unit & 0x200u) >> 6); }

uint32_t ReadLE32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

// A cluster this long is looked up character by character: the maps are
// compiled for short keys, and the walk stays bounded.
constexpr size_t kWholeClusterLimit = 6;

}  // namespace

base::Result<Charsmap> Charsmap::Parse(std::string_view base64) {
  const auto bytes = base::DecodeBase64(base64);
  if (!bytes) return Fail(Errorf("the charsmap is not base64: %w", NewError("not the padded standard encoding")));
  return FromBytes(*bytes);
}

base::Result<Charsmap> Charsmap::FromBytes(std::string_view bytes) {
  if (bytes.size() < 4) return Fail(NewError("the charsmap holds no trie size"));
  const uint32_t size = ReadLE32(bytes.data());
  if (size % 4 != 0) return Fail(Errorf("the trie size %d is not a multiple of 4", size));
  // The header check above keeps this subtraction from wrapping. A size of 16 gives four units,
  // with the strings starting at byte 20.
  if (size > bytes.size() - 4) {
    return Fail(Errorf("the trie size %d exceeds the %d bytes of the charsmap", size, bytes.size() - 4));
  }
  Charsmap map;
  map.trie_.resize(size / 4);
  for (size_t i = 0; i < map.trie_.size(); ++i) map.trie_[i] = ReadLE32(bytes.data() + 4 + 4 * i);
  map.strs_ = std::string(bytes.substr(4 + size));
  return map;
}

std::optional<std::string_view> Charsmap::Lookup(std::string_view key) const {
  if (trie_.empty()) return std::nullopt;
  const size_t units = trie_.size();
  uint32_t node = Offset(trie_[0]);
  for (const char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    // A child sits at the parent's offset XOR the byte, and its label must repeat that byte to
    // prove the edge exists.
    node ^= c;
    if (node >= units) return std::nullopt;
    const uint32_t unit = trie_[node];
    if (Label(unit) != c) return std::nullopt;
    node ^= Offset(unit);
    if (HasLeaf(unit)) {
      if (node >= units) return std::nullopt;
      // After a unit with a leaf, the slot at its bare offset holds the string's start. Returning
      // here is what makes the shortest prefix win.
      const uint32_t start = Value(trie_[node]);
      if (start >= strs_.size()) return std::nullopt;
      const std::string_view rest = std::string_view(strs_).substr(start);
      const size_t nul = rest.find('\0');
      // Without a NUL, the last string runs to the end. The view points into strs_, so it must not
      // outlive the map.
      return rest.substr(0, nul);
    }
  }
  return std::nullopt;
}

std::string Charsmap::Normalize(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = NextGraphemeEnd(text, pos);
    const std::string_view cluster = text.substr(pos, end - pos);
    if (cluster.size() < kWholeClusterLimit) {
      // A match on a mere prefix still replaces the whole cluster.
      if (const auto found = Lookup(cluster)) {
        out += *found;
        pos = end;
        continue;
      }
      // A cluster of one valid character was just looked up as it is.
      const base::DecodedRune only = base::DecodeRune(cluster, 0);
      // Invalid bytes do not take this shortcut, so they reach the loop below and become U+FFFD.
      if (only.valid && only.size == cluster.size()) {
        out += cluster;
        pos = end;
        continue;
      }
    }
    size_t at = 0;
    while (at < cluster.size()) {
      const base::DecodedRune rune = base::DecodeRune(cluster, at);
      at += rune.size;
      std::string encoded;
      base::AppendRune(encoded, rune.rune);
      if (const auto found = Lookup(encoded)) {
        out += *found;
      } else {
        out += encoded;
      }
    }
    pos = end;
  }
  return out;
}

}  // namespace quorl::shared::tokenizer
