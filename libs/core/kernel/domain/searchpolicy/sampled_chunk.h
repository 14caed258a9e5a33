// Stored vectors taken as a sample of a vault, to compare query vectors with
// when choosing the similarity floor of a search by meaning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorl::core::kernel::domain::searchpolicy {

struct SampledChunk {
  int64_t Source = 0;  // the row number of the chunk's source
  std::string Path;    // the source's vault path
  std::vector<int8_t> Vector;  // the stored vector, one signed byte per dimension, as stored

  friend bool operator==(const SampledChunk&, const SampledChunk&) = default;
};

}  // namespace quorl::core::kernel::domain::searchpolicy
