// Vocabulary pieces kept in one arena and found through an open-addressing
// table of string views: a 262,000-piece vocabulary is one allocation for
// the text and one for the slots, and a lookup allocates nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::shared::tokenizer {

class PieceTable {
 public:
  // Appends a piece to the arena; the id is its position. Call Index once
  // all pieces are in.
  void Add(std::string_view piece);
  // Builds the lookup table; a later duplicate wins.
  void Index();

  std::optional<int64_t> Find(std::string_view piece) const;
  std::string_view Piece(int64_t id) const;
  size_t Size() const { return starts_.size(); }
  size_t MaxPieceLen() const { return max_len_; }

 private:
  static uint64_t Hash(std::string_view s);
  std::string arena_;
  std::vector<uint32_t> starts_;
  std::vector<uint32_t> lengths_;
  std::vector<int32_t> slots_;  // ids, -1 for empty
  size_t mask_ = 0;
  size_t max_len_ = 0;
};

}  // namespace quorl::shared::tokenizer
