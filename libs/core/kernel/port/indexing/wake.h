// The indexing worker's wakes, as the window's change reports and its model
// follower use them; the worker implements it.
#pragma once

#include <span>
#include <string>

namespace quorl::core::kernel::port::indexing {

class IndexWake {
 public:
  virtual ~IndexWake() = default;
  // Forgets the paths as unreadable, so they are tried again.
  virtual void ClearSkips(std::span<const std::string> paths) = 0;
  virtual void WakeNotes() = 0;
  virtual void WakeSources() = 0;
};

}  // namespace quorl::core::kernel::port::indexing
