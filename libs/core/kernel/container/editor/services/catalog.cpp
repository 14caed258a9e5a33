// The catalog service over the program's plugin catalog; not routed at all
// without one.
#include "core/kernel/adapter/window/catalogsvc/catalogsvc.h"
#include "core/kernel/container/editor/services/services.h"

namespace quorl::core::kernel::container::editor {

void MountCatalog(Services& services, const WindowParts& parts) {
  const auto* catalog = parts.resources.plugins.catalog;
  if (catalog == nullptr) return;
  services.catalog = std::make_shared<adapter::window::catalogsvc::Handler>(*catalog);
}

}  // namespace quorl::core::kernel::container::editor
