// Stand-ins that record what the debounce and a folder walk ask for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/kernel/internal/adapter/filesystem/vaultwatch/vaultwatch.h"
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultwatch::testing {

// The folders handed to the walker, in order; a clear empties the list. The
// root always holds.
class RecordedWalks final : public DebounceLoop {
 public:
  void WalkFolder(const std::string& abs) override { walks.push_back(abs); }
  void ClearWalks() override { walks.clear(); }
  bool RootHolds() const override { return true; }

  std::vector<std::string> walks;
};

// Accepts every folder and keeps its path.
class RecordedPlacer final : public adapterlib::watchhub::FolderPlacer {
 public:
  base::Result<void> Place(std::string_view folder) const override {
    placed.emplace_back(folder);
    return base::Ok();
  }

  mutable std::vector<std::string> placed;
};

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultwatch::testing
