// The connection call service: the model calls of plugin front-ends and
// the rows they may choose from; absent without connections.
#include "core/kernel/adapter/window/callsvc/callsvc.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/container/hostservices/connections.h"

namespace quorl::core::kernel::container::editor {

void MountConnectionCall(Services& services, const WindowParts& parts) {
  const hostservices::Connections* c = parts.connections;
  if (c == nullptr) return;
  adapter::window::callsvc::Parts calls;
  calls.call = [c](const base::Context& ctx, const std::string& plugin_id, const domain::modelcall::Request& request,
                   const domain::modelcall::Send& send) { return c->Call(ctx, plugin_id, request, send); };
  calls.list_rows = [c](const std::string& plugin_id, const std::string& operation) {
    return c->ListRows(plugin_id, operation);
  };
  calls.list_row_options = [c](const base::Context& ctx, const std::string& plugin_id, const std::string& operation,
                               const std::string& connection_id, const std::string& field,
                               const std::map<std::string, std::string>& options) {
    return c->ListRowOptions(ctx, plugin_id, operation, connection_id, field, options);
  };
  services.connection_call = std::make_shared<adapter::window::callsvc::Handler>(std::move(calls));
}

}  // namespace quorl::core::kernel::container::editor
