// A plugin's display name, as task lists and search runs show it. The
// plugin registry implements it.
#pragma once

#include <string>

namespace quorl::core::kernel::port::plugin {

class PluginNames {
 public:
  virtual ~PluginNames() = default;
  // The manifest's name, or the id itself for a plugin the host does not
  // know.
  virtual std::string NameOf(const std::string& plugin_id) const = 0;
};

}  // namespace quorl::core::kernel::port::plugin
