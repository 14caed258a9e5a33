// The provider connection service: the page's connection pages over the
// window's model connections; absent without connections.
#include "core/kernel/adapter/settings/connections.h"
#include "core/kernel/adapter/window/connectionsvc/connectionsvc.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/container/hostservices/connections.h"

namespace quorl::core::kernel::container::editor {

void MountProviderConnection(Services& services, const WindowParts& parts) {
  hostservices::Connections* connections = parts.connections;
  if (connections == nullptr) return;
  namespace uc = usecase::connection;
  const uc::Operation& op = connections->Operation();
  pageservices::ProviderConnectionUseCases uses;
  uses.list_types = std::make_shared<const uc::ListTypes>(op, &connections->Titles());
  uses.list = std::make_shared<const uc::List>(op);
  uses.create = std::make_shared<const uc::Create>(op, [] { return adapter::settings::CreateConnectionID(); });
  uses.update = std::make_shared<const uc::Update>(op);
  uses.remove = std::make_shared<const uc::Delete>(op);
  // Held by the connections, which outlive the installation.
  uses.options =
      std::shared_ptr<usecase::rowoptions::RowOptions>(std::shared_ptr<void>(), &connections->RowOptions());
  services.provider_connection =
      std::make_shared<adapter::window::connectionsvc::Handler>(pageservices::NewProviderConnectionCalls(std::move(uses)));
}

}  // namespace quorl::core::kernel::container::editor
