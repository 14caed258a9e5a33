// The embedding engine's plugin program: the plugin server with the engine
// mounted as its search source. Configuration pushes reach the model server;
// a shutdown closes the open model.
//
// Every host client is asked of the hosts when it is needed, so the engine
// starts before its first call and a host that went away fails only the
// calls that need it.
#include <memory>

#include "base/result.h"
#include "engines-embeddings/backend/internal/adapter/hostports/hostports.h"
#include "engines-embeddings/backend/service/mount.h"
#include "plugin/sdk/searchsource/searchsource.h"
#include "plugin/sdk/server/server.h"
#include "shared/onnx/runtime.h"

namespace {

namespace server = quorl::plugin::sdk::server;
namespace searchsource = quorl::plugin::sdk::searchsource;
namespace hostports = quorl::plugins::engines_embeddings::backend::internal::adapter::hostports;
namespace service = quorl::plugins::engines_embeddings::backend::service;

quorl::base::Result<void> Mount(server::Server& s, const quorl::plugin::sdk::host::Hosts& hosts) {
  auto engine = std::make_shared<service::Engine>(service::Host{.queue = hostports::NewQueue(hosts.Inference()),
                                                                .places = hostports::NewPlaces(hosts),
                                                                .health = hostports::NewHealth(hosts),
                                                                .models = hostports::NewModels(hosts),
                                                                .fetch = hostports::NewFetch(hosts)});
  s.SetUpdateConfig([engine](const server::ConfigValues& values) { engine->Configure(values); });
  // The server keeps the search-source handler beyond this step; sharing the
  // engine's ownership keeps the model server the handler calls alive too.
  searchsource::Mount(s, std::shared_ptr<searchsource::Handler>(engine, &engine->handler()));
  // The closer keeps the engine alive until the server's shutdown runs it.
  s.OnClose([engine]() { return engine->Close(); });
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread: it sets a variable of the process.
  quorl::shared::onnx::DisableTelemetry();
  return server::Run(argc, argv, Mount);
}
