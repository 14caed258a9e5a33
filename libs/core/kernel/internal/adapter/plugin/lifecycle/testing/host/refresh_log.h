// Remembers whose named listeners were reopened, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/settings.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle::testing {

class RefreshLog final : public ListenerRefresh {
 public:
  void RefreshListeners(const base::Context&, const std::string& pluginID) override {
    std::lock_guard lock(mu_);
    ids_.push_back(pluginID);
  }
  // The plugin of every refresh, oldest first.
  std::vector<std::string> Ids() const {
    std::lock_guard lock(mu_);
    return ids_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    ids_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> ids_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle::testing
