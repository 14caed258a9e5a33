// The pieces of a coarse search by meaning: the query's bits, and the text
// range that holds every path with a given prefix.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/sqlite/value.h"

namespace quorl::core::kernel::adapter::index::chunk {

// The most candidates one coarse search over a whole vault answers: the
// vector extension refuses a k-nearest search for more than 4096 rows, so a
// larger limit is cut to this rather than failing the search.
inline constexpr int64_t kMaxCoarseCandidates = 4096;

// One bit per component, set when it is above 0 (0, negatives and NaN give
// none), component i in bit 7 - i % 8 of byte i / 8: the packing of the
// stored coarse bits, applied to a float query.
std::string QueryBits(std::span<const float> vector);

// The least value above every text that starts with prefix, byte by byte:
// trailing 0xFF bytes dropped and the last remaining byte raised by one, as
// text; when every byte is 0xFF (or there is none), the one-byte blob 0xFF,
// which sorts above every text.
platform::sqlite::Value PrefixBound(std::string_view prefix);

}  // namespace quorl::core::kernel::adapter::index::chunk
