// A fixed answer to which plugins are enabled.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "plugin/catalog/localsource/local_source.h"

namespace quorl::plugin::catalog::localsource::testing {

// Every plugin is enabled but the ones named.
class AllBut final : public EnabledPlugins {
 public:
  explicit AllBut(std::set<std::string, std::less<>> disabled) : disabled_(std::move(disabled)) {}
  bool IsPluginEnabled(const std::string& id) const override { return !disabled_.contains(id); }

 private:
  std::set<std::string, std::less<>> disabled_;
};

}  // namespace quorl::plugin::catalog::localsource::testing
