// The provider connection service: the page's connection pages over the
// window's model connections; absent without connections.
#include "core/kernel/adapter/settings/connections.h"
#include "core/kernel/adapter/window/connectionsvc/connectionsvc.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/container/hostservices/connections.h"
#include "core/kernel/usecase/connection/operation.h"

namespace quorl::core::kernel::container::editor {

namespace {

namespace uc = usecase::connection;
namespace connectionsvc = adapter::window::connectionsvc;

// The connection use cases with the handler that borrows them: one record,
// so that they go together when the window's routes let the handler go.
struct ConnectionPages {
  explicit ConnectionPages(hostservices::Connections& connections)
      : list_types(connections.Operation(), &connections.Titles()),
        list(connections.Operation()),
        create(connections.Operation(), [] { return adapter::settings::CreateConnectionID(); }),
        update(connections.Operation()),
        remove(connections.Operation()),
        // The row options are held by the connections, which outlive the
        // installation.
        handler({.list_types = &list_types,
                 .list = &list,
                 .create = &create,
                 .update = &update,
                 .remove = &remove,
                 .options = &connections.RowOptions()}) {}

  const uc::ListTypes list_types;
  const uc::List list;
  const uc::Create create;
  const uc::Update update;
  const uc::Delete remove;
  connectionsvc::Handler handler;
};

}  // namespace

void MountProviderConnection(Services& services, const WindowParts& parts) {
  hostservices::Connections* connections = parts.connections;
  if (connections == nullptr) return;
  auto pages = std::make_shared<ConnectionPages>(*connections);
  services.provider_connection = std::shared_ptr<connectionsvc::Handler>(pages, &pages->handler);
}

}  // namespace quorl::core::kernel::container::editor
