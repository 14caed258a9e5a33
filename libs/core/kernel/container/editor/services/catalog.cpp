// The catalog service over the program's plugin catalog; not routed at all
// without one.
#include "core/kernel/adapter/window/catalogsvc/catalogsvc.h"
#include "core/kernel/container/editor/services/services.h"

namespace quorl::core::kernel::container::editor {

void MountCatalog(Services& services, const WindowParts& parts) {
  const auto* catalog = parts.resources.plugins.catalog;
  if (catalog == nullptr) return;
  services.catalog = std::make_shared<adapter::window::catalogsvc::Handler>(adapter::window::catalogsvc::CatalogCalls{
      .List = [catalog](const base::Context& ctx) { return catalog->List(ctx); },
      .Get = [catalog](const base::Context& ctx, std::string_view id) { return catalog->Get(ctx, id); },
      .FindByTabKind = [catalog](const base::Context& ctx, std::string_view kind) {
        return catalog->FindByTabKind(ctx, kind);
      },
  });
}

}  // namespace quorl::core::kernel::container::editor
