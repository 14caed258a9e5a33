// The speech model's vocabulary: one "piece id" pair a line; the text of a
// list of ids joins their pieces, word-start marks made spaces.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::tokens {

class Pieces {
 public:
  Pieces() = default;
  explicit Pieces(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

  // The pieces of the ids within range, in order, trimmed of white space at
  // both ends; other ids are skipped.
  std::string GetText(std::span<const int64_t> ids) const;
  // The id of the first piece equal to text, or −1.
  int64_t GetIndex(std::string_view text) const;
  const std::vector<std::string>& List() const { return pieces_; }

 private:
  std::vector<std::string> pieces_;
};

// Lines of exactly two white-space separated fields whose second is a
// decimal id ≥ 0 count; ids without a line hold "". A line over 64 KiB fails
// the read; no counted line fails with "%s names no pieces".
base::Result<Pieces> Read(const std::string& path);

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::tokens
