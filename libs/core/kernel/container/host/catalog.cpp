/*
 * Turns a catalog config into a service or nothing: an empty target ends quietly, while a failed
 * construction first hands its error to the callback, if one is set.
 */
#include "core/kernel/container/host/catalog.h"

namespace quorl::core::kernel::container::host {

std::optional<plugin::catalog::catalog::Service> GetPluginCatalog(
    plugin::catalog::catalog::Config config, const std::function<void(const base::Error&)>& report) {
  if (config.Target.empty()) return std::nullopt;
  auto service = plugin::catalog::catalog::Service::New(std::move(config));
  if (!service) {
    if (report) report(service.error());
    return std::nullopt;
  }
  return std::move(*service);
}

}  // namespace quorl::core::kernel::container::host
