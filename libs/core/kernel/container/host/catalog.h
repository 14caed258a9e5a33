// The plugin catalog service the window's catalog routes serve.
#pragma once

#include <functional>
#include <optional>

#include "base/error.h"
#include "plugin/catalog/catalog/catalog.h"

namespace quorl::core::kernel::container::host {

// None for an empty target; none too when the service cannot be made (a
// target of blanks: "the catalog config names no target"), the error then
// going to report.
std::optional<plugin::catalog::catalog::Service> GetPluginCatalog(
    plugin::catalog::catalog::Config config, const std::function<void(const base::Error&)>& report);

}  // namespace quorl::core::kernel::container::host
