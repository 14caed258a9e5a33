/*
 * Appends pieces to one string with parallel start and length vectors, then finds them through a
 * power-of-two table of ids probed slot by slot. Add comes first, then Index; before Index, Find
 * returns nullopt, and a piece added after it stays unfound until Index runs again. Piece reads
 * the arena directly and needs no table, but its view dies when a later Add makes the arena grow.
 */
#include "shared/tokenizer/piece_table.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quorl::shared::tokenizer {

uint64_t PieceTable::Hash(std::string_view s) {
  // FNV-1a over 8-byte words, then a final mix: pieces are short, and the
  // mix spreads them over the low bits the mask keeps.
  uint64_t h = 0xcbf29ce484222325ULL ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w = 0;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0x100000001b3ULL;
  }
  for (; i < s.size(); ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 0x100000001b3ULL;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

void PieceTable::Add(std::string_view piece) {
  starts_.push_back(static_cast<uint32_t>(arena_.size()));
  lengths_.push_back(static_cast<uint32_t>(piece.size()));
  arena_.append(piece);
  if (piece.size() > max_len_) max_len_ = piece.size();
}

void PieceTable::Index() {
  // Twice the count, rounded up to a power of two: 5 pieces give 16 slots, 20 give 64. At least
  // half the slots stay empty, which is what ends the probing loops here and in Find.
  const size_t capacity = std::bit_ceil(std::max<size_t>(16, starts_.size() * 2));
  slots_.assign(capacity, -1);
  mask_ = capacity - 1;
  for (size_t id = 0; id < starts_.size(); ++id) {
    const std::string_view piece = Piece(static_cast<int64_t>(id));
    size_t slot = Hash(piece) & mask_;
    while (slots_[slot] >= 0 && Piece(slots_[slot]) != piece) slot = (slot + 1) & mask_;
    slots_[slot] = static_cast<int32_t>(id);
  }
}

std::optional<int64_t> PieceTable::Find(std::string_view piece) const {
  if (slots_.empty()) return std::nullopt;
  size_t slot = Hash(piece) & mask_;
  while (true) {
    const int32_t id = slots_[slot];
    if (id < 0) return std::nullopt;
    if (lengths_[static_cast<size_t>(id)] == piece.size() && Piece(id) == piece) return id;
    slot = (slot + 1) & mask_;
  }
}

std::string_view PieceTable::Piece(int64_t id) const {
  const auto i = static_cast<size_t>(id);
  return std::string_view(arena_).substr(starts_[i], lengths_[i]);
}

}  // namespace quorl::shared::tokenizer
