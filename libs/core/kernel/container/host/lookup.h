// The installed plugins as records, for the parts that read their
// manifests (the plugin themes).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/container/host/plugins.h"
#include "plugin/catalog/manifest/records/records.h"

namespace quorl::core::kernel::container::host {

struct PluginLookup {
  // Every discovered plugin's id, enabled or not, in byte order.
  std::function<std::vector<std::string>()> ids;
  // The plugin while it is known and enabled and safe mode is off.
  std::function<std::optional<plugin::catalog::manifest::records::Discovered>(std::string_view)> get;
};

// The lookup of a real plugin host (lent: the host outlives it); none for
// any other.
std::optional<PluginLookup> LookupOf(Plugins& plugins);

}  // namespace quorl::core::kernel::container::host
