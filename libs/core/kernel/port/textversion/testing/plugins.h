// The plugins a test lets record text versions, by id.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "core/kernel/port/textversion/textversion.h"

namespace quorl::core::kernel::port::textversion::testing {

class EnabledIDs final : public TextPlugins {
 public:
  explicit EnabledIDs(std::set<std::string, std::less<>> ids) : ids_(std::move(ids)) {}
  bool IsEnabled(std::string_view plugin_id) const override { return ids_.contains(plugin_id); }

 private:
  std::set<std::string, std::less<>> ids_;
};

}  // namespace quorl::core::kernel::port::textversion::testing
