// The compiled character map a "Precompiled" normalizer step carries: a
// double-array trie over UTF-8 byte sequences whose leaves point at
// replacement strings. It is how a file brings its Unicode normalization
// (compatibility and width folding, control characters dropped) without a
// Unicode table in the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorl::shared::tokenizer {

class Charsmap {
 public:
  // The map of the base64 text (standard alphabet, padded): a 4-byte
  // little-endian trie size, the trie's 32-bit units, then the strings.
  static base::Result<Charsmap> Parse(std::string_view base64);
  // The same from the decoded bytes.
  static base::Result<Charsmap> FromBytes(std::string_view bytes);

  // The replacement of the shortest prefix of key that ends at a leaf. A
  // damaged trie finds nothing rather than reading out of bounds.
  std::optional<std::string_view> Lookup(std::string_view key) const;

  // The text rewritten cluster by cluster; invalid UTF-8 bytes come out as
  // U+FFFD (or its replacement).
  std::string Normalize(std::string_view text) const;

  bool Empty() const { return trie_.empty(); }

 private:
  std::vector<uint32_t> trie_;
  std::string strs_;
};

}  // namespace quorl::shared::tokenizer
