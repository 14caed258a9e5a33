// Model tokenizers read from "tokenizer.json" files: the Unigram tokenizer of
// our own, and byte-pair-encoding and WordPiece tokenizers behind the same
// contract. Every vector and score the engines make starts as these ids, so
// the encoders follow the reference encoders token for token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorl::shared::tokenizer {

// The ids of a pair and, one per id, the segment it belongs to.
struct Encoding {
  std::vector<int64_t> IDs;
  std::vector<int64_t> TypeIDs;
  friend bool operator==(const Encoding&, const Encoding&) = default;
};

// A loaded tokenizer. Immutable: Encode and EncodePair may run on many
// threads at once.
class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  // The text's ids with the special ids the tokenizer adds to a single text;
  // never truncated.
  virtual std::vector<int64_t> Encode(std::string_view text) const = 0;
  // The pair's ids and type ids, special ids included, at most max_tokens.
  virtual base::Result<Encoding> EncodePair(std::string_view first, std::string_view second,
                                            int64_t max_tokens) const = 0;
  virtual std::optional<int64_t> GetPadID() const = 0;
  // Names the encoding behaviour; model profiles pin it.
  virtual std::string GetVersion() const = 0;
};

// "tokenizer has no pair template"
const base::Error& ErrNoPairTemplate();
// "maxTokens is below the special tokens of the pair template"
const base::Error& ErrBelowPairSpecials();

// Files larger than this are refused before they are read: the largest
// published tokenizers are some 35 MiB.
inline constexpr uint64_t kMaxFileBytes = uint64_t{256} << 20;

// Reads the file at path: "Unigram" models get our tokenizer, every other
// model type the byte-pair or WordPiece one.
base::Result<std::unique_ptr<Tokenizer>> Load(const std::string& path);

// Load without the file: the content and the name errors are given under.
base::Result<std::unique_ptr<Tokenizer>> LoadContent(std::string_view content, std::string_view name);

}  // namespace quorl::shared::tokenizer
