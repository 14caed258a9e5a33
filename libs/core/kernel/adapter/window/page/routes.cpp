/*
 * Builds the list of routes through which a window's page reaches its services. Each route comes
 * from one template, which pairs a service with its generated handler and the gate's counting
 * option, so the services differ only in the types and the factory function named for them. The
 * window's full list takes its services from one struct by move, and the note, file and media
 * routes can also be built singly with the same result.
 */
#include "core/kernel/adapter/window/page/page.h"

namespace quorl::core::kernel::adapter::window::page {

namespace v1connect = quorl::v1::quorlv1connect;

namespace {

// The route of one service: its generated handler with the gate's
// interceptor, or, when the service is absent, the generated handler that
// answers every call as not implemented.
template <class Unimplemented, class Service>
Route Mount(gate::Gate& gate, std::shared_ptr<Service> service,
            std::pair<std::string, std::shared_ptr<connect::HttpHandler>> (*new_handler)(
                std::shared_ptr<Service>, std::vector<connect::Option>)) {
  // Fills in the missing service before the handler is built, so the path still exists and its
  // calls get a proper "not implemented" answer. Unimplemented must derive from Service for this
  // assignment to compile.
  if (!service) service = std::make_shared<Unimplemented>();
  // The factory receives a copy of the pointer, because the route below needs the service as well.
  // The gate's option is passed for an absent service too, so those calls go through the same
  // interceptor.
  auto [path, handler] = new_handler(service, {gate.CountQuestions()});
  return Route{std::move(path), std::move(handler), std::move(service)};
}

}  // namespace

Route NewNoteRoute(gate::Gate& gate, std::shared_ptr<v1connect::NoteServiceHandler> service) {
  return Mount<v1connect::UnimplementedNoteServiceHandler>(gate, std::move(service), &v1connect::NewNoteServiceHandler);
}

Route NewFileRoute(gate::Gate& gate, std::shared_ptr<v1connect::FileServiceHandler> service) {
  return Mount<v1connect::UnimplementedFileServiceHandler>(gate, std::move(service), &v1connect::NewFileServiceHandler);
}

Route NewMediaRoute(gate::Gate& gate, std::shared_ptr<v1connect::MediaServiceHandler> service) {
  return Mount<v1connect::UnimplementedMediaServiceHandler>(gate, std::move(service), &v1connect::NewMediaServiceHandler);
}

// Takes the struct by value and moves each service out once, so a member is empty after its line
// and must not be used again further down.
std::vector<Route> MountWindowServices(gate::Gate& gate, WindowServices s) {
  std::vector<Route> routes;
  routes.push_back(Mount<v1connect::UnimplementedVaultServiceHandler>(gate, std::move(s.vault), &v1connect::NewVaultServiceHandler));
  routes.push_back(Mount<v1connect::UnimplementedWorkspaceServiceHandler>(gate, std::move(s.workspace), &v1connect::NewWorkspaceServiceHandler));
  routes.push_back(Mount<v1connect::UnimplementedWindowServiceHandler>(gate, std::move(s.window), &v1connect::NewWindowServiceHandler));
  routes.push_back(NewFileRoute(gate, std::move(s.file)));
  routes.push_back(NewNoteRoute(gate, std::move(s.note)));
  routes.push_back(Mount<v1connect::UnimplementedVaultsServiceHandler>(gate, std::move(s.vaults), &v1connect::NewVaultsServiceHandler));
  routes.push_back(Mount<v1connect::UnimplementedSearchServiceHandler>(gate, std::move(s.search), &v1connect::NewSearchServiceHandler));
  routes.push_back(Mount<v1connect::UnimplementedSettingsServiceHandler>(gate, std::move(s.settings), &v1connect::NewSettingsServiceHandler));
  routes.push_back(NewMediaRoute(gate, std::move(s.media)));
  routes.push_back(Mount<v1connect::UnimplementedCommandServiceHandler>(gate, std::move(s.command), &v1connect::NewCommandServiceHandler));
  routes.push_back(Mount<v1connect::UnimplementedProviderConnectionServiceHandler>(gate, std::move(s.provider_connection), &v1connect::NewProviderConnectionServiceHandler));
  routes.push_back(Mount<v1connect::UnimplementedConnectionCallServiceHandler>(gate, std::move(s.connection_call), &v1connect::NewConnectionCallServiceHandler));
  routes.push_back(Mount<v1connect::UnimplementedTextServiceHandler>(gate, std::move(s.text), &v1connect::NewTextServiceHandler));
  routes.push_back(Mount<v1connect::UnimplementedPluginServiceHandler>(gate, std::move(s.plugin), &v1connect::NewPluginServiceHandler));
  routes.push_back(Mount<v1connect::UnimplementedPluginHealthServiceHandler>(gate, std::move(s.plugin_health), &v1connect::NewPluginHealthServiceHandler));
  // The catalog is the one service that is left out when absent: the list then has no route for
  // its path, where the others would get one that answers "not implemented".
  if (s.catalog) routes.push_back(Mount<v1connect::UnimplementedCatalogServiceHandler>(gate, std::move(s.catalog), &v1connect::NewCatalogServiceHandler));
  routes.push_back(Mount<v1connect::UnimplementedLogServiceHandler>(gate, std::move(s.log), &v1connect::NewLogServiceHandler));
  return routes;
}

}  // namespace quorl::core::kernel::adapter::window::page
