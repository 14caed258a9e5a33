// The plugin events a test hears: every event the window emitted, in order.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/port/plugin/editor_hooks.h"

namespace quorl::core::kernel::port::plugin::testing {

class RecordedEvents final : public PluginEvents {
 public:
  void EmitEvent(std::string_view event) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(event);
  }
  std::vector<std::string> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // How many times event was emitted.
  int Count(std::string_view event) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& e : events_) n += e == event ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

}  // namespace quorl::core::kernel::port::plugin::testing
