// The installed plugins a test names by id.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/kernel/port/plugin/installed.h"

namespace quorl::core::kernel::port::plugin::testing {

// Answers from a fixed set of ids given at construction; with an empty set no plugin counts as
// installed.
class InstalledIDs final : public InstalledPlugins {
 public:
  explicit InstalledIDs(std::set<std::string, std::less<>> ids) : ids_(std::move(ids)) {}
  bool IsInstalled(std::string_view plugin_id) const override { return ids_.contains(plugin_id); }

 private:
  // The transparent std::less<> lets contains take a string_view without building a string.
  std::set<std::string, std::less<>> ids_;
};

}  // namespace quorl::core::kernel::port::plugin::testing
