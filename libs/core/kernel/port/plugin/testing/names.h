// Plugin names a test can tell from the ids: the prefix before the id.
#pragma once

#include <string>

#include "core/kernel/port/plugin/names.h"

namespace quorl::core::kernel::port::plugin::testing {

class PrefixNames final : public PluginNames {
 public:
  explicit PrefixNames(std::string prefix) : prefix_(std::move(prefix)) {}
  std::string NameOf(const std::string& plugin_id) const override { return prefix_ + plugin_id; }

 private:
  std::string prefix_;
};

}  // namespace quorl::core::kernel::port::plugin::testing
