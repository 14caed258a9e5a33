// Whether an id names an installed plugin: what the window's pages may name
// a plugin by. The plugin set implements it.
#pragma once

#include <string_view>

namespace quorl::core::kernel::port::plugin {

class InstalledPlugins {
 public:
  virtual ~InstalledPlugins() = default;
  virtual bool IsInstalled(std::string_view plugin_id) const = 0;
};

}  // namespace quorl::core::kernel::port::plugin
