// The remembered hash of a vault file's bytes.
#pragma once

#include <cstdint>
#include <string>

#include "base/time.h"

namespace quorl::core::kernel::domain::text {

struct ContentHash {
  std::string Path;  // the file's vault path
  std::string Hash;
  int64_t Size = 0;      // the file's size when hashed
  base::Time ModTime;    // its modification time when hashed; zero when unknown
  uint64_t FileID = 0;   // the identity the system gives the file
  base::Time HashTime;   // when the hash was taken; zero when unknown

  friend bool operator==(const ContentHash&, const ContentHash&) = default;
};

}  // namespace quorl::core::kernel::domain::text
