// What a followed vault's scan and watch report while they run; the
// window's pass runner hears them.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace quorl::core::kernel::port::vault {

// What the window learns after each step of the loop.
struct VaultChanges {
  std::vector<std::string> Paths;   // notes whose index entries may have changed
  bool ShouldReload = false;        // the whole vault was read again
  std::vector<std::string> Assets;  // changed files that are not notes

  bool ShouldReadAssets() const { return ShouldReload || !Assets.empty(); }

  friend bool operator==(const VaultChanges&, const VaultChanges&) = default;
};

// Who hears how a followed vault fares, from the follow loop's task. Shared
// with the loop, which may outlive whoever began it.
class FollowReports {
 public:
  virtual ~FollowReports() = default;
  // What a step changed.
  virtual void Changed(const VaultChanges& changes) = 0;
  // The failure of a step, or a null error after a step that succeeded
  // (which clears a failure shown before).
  virtual void Failed(const base::Error& err) = 0;
};

}  // namespace quorl::core::kernel::port::vault
