// The connection call service: the model calls of plugin front-ends and
// the rows they may choose from; absent without connections.
#include "core/kernel/adapter/window/callsvc/callsvc.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/container/hostservices/connections.h"

namespace quorl::core::kernel::container::editor {

void MountConnectionCall(Services& services, const WindowParts& parts) {
  const hostservices::Connections* c = parts.connections;
  if (c == nullptr) return;
  services.connection_call =
      std::make_shared<adapter::window::callsvc::Handler>(adapter::window::callsvc::Parts{.calls = c, .rows = c});
}

}  // namespace quorl::core::kernel::container::editor
