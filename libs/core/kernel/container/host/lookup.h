// The installed plugins as records, for the parts that read their
// manifests (the plugin themes).
#pragma once

#include <memory>

#include "core/kernel/container/host/plugins.h"
#include "core/kernel/internal/adapter/themefiles/themefiles.h"

namespace quorl::core::kernel::container::host {

// The plugin themes' view of a real plugin host (lent: the host outlives
// it): every discovered plugin, and each one only while it is enabled and
// safe mode is off. None for any other host.
std::unique_ptr<internal::adapter::themefiles::PluginHost> ThemeHostOf(Plugins& plugins);

}  // namespace quorl::core::kernel::container::host
