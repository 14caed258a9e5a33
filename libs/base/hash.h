// SHA-256 digests, hexadecimal forms, and a fast hash for in-memory tables.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorl::base {

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The digest; the hasher must not be used afterwards.
  std::array<uint8_t, 32> Finish();
  // The digest as 64 lower-case hexadecimal digits.
  std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);
std::array<uint8_t, 32> Sha256Raw(std::string_view bytes);

// Lower-case hexadecimal digits of the bytes.
std::string HexEncode(std::string_view bytes);
// Bytes of hexadecimal digits (either case); fails on odd length or a non-digit.
Result<std::string> HexDecode(std::string_view hex);

// A fast hash of a text for tables in memory, not for anything stored or
// compared across runs: eight bytes at a time, each word mixed in by a
// multiply, the last word read overlapping the one before. Keys such as
// paths are short and differ mostly near their ends.
inline uint64_t TextHash(std::string_view text) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  const size_t n = text.size();
  uint64_t h = n * kMul;
  auto mix = [&h](uint64_t word) {
    h = (h ^ word) * kMul;
    h ^= h >> 32;
  };
  if (n < 8) {
    uint64_t word = 0;
    for (size_t k = 0; k < n; ++k) word |= uint64_t{static_cast<uint8_t>(text[k])} << (8 * k);
    mix(word);
  } else {
    uint64_t word;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&word, text.data() + i, 8);
      mix(word);
    }
    std::memcpy(&word, text.data() + n - 8, 8);
    mix(word);
  }
  return h ^ (h >> 29);
}

}  // namespace quorl::base
