// Random bytes: secure ones from the kernel, fast ones for names.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace quorl::base {

// Fills out from the kernel's cryptographically secure source (getrandom).
Result<void> SecureRandom(std::span<uint8_t> out);

// n secure random bytes as 2n lower-case hexadecimal digits (tokens).
Result<std::string> SecureRandomHex(size_t n);

// A general-purpose random number (temporary file names and the like); never
// for secrets.
uint64_t FastRandom();

}  // namespace quorl::base
