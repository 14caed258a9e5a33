// SHA-256 digests and hexadecimal forms.
#pragma once

#include <array>
#include <cstdint>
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

}  // namespace quorl::base
