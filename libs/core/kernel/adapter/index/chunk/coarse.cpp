/*
 * Turns a float query into packed bits and a path prefix into the end of a text range, each from
 * its argument alone.
 */
#include "core/kernel/adapter/index/chunk/coarse.h"

namespace quorl::core::kernel::adapter::index::chunk {

std::string QueryBits(std::span<const float> vector) {
  // Rounded up to whole bytes: 10 components take 2, the last 6 bits staying 0.
  std::string bits((vector.size() + 7) / 8, '\0');
  for (size_t i = 0; i < vector.size(); ++i) {
    if (vector[i] > 0) bits[i / 8] = static_cast<char>(static_cast<uint8_t>(bits[i / 8]) | (0x80u >> (i % 8)));
  }
  return bits;
}

platform::sqlite::Value PrefixBound(std::string_view prefix) {
  std::string bound(prefix);
  while (!bound.empty() && static_cast<uint8_t>(bound.back()) == 0xFF) bound.pop_back();
  if (bound.empty()) return platform::sqlite::Blob{std::string(1, '\xFF')};
  // "a/" becomes "a0", the byte after '/'.
  bound.back() = static_cast<char>(static_cast<uint8_t>(bound.back()) + 1);
  return bound;
}

}  // namespace quorl::core::kernel::adapter::index::chunk
