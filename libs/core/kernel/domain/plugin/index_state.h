// How far the index is with a vault, as plugins are told it.
#pragma once

#include <string>

namespace quorl::core::kernel::domain::plugin {

// The numbers are the protocol's.
enum class IndexStatus : int { kIndexed = 1, kIndexing = 2, kFailed = 3 };

struct IndexState {
  IndexStatus Status = IndexStatus::kIndexing;
  std::string Reason;  // why it failed; empty otherwise

  friend bool operator==(const IndexState&, const IndexState&) = default;
};

}  // namespace quorl::core::kernel::domain::plugin
