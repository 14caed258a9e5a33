// The embedding engine's plugin program: the plugin server with the engine
// mounted. Configuration pushes reach the model server; a shutdown closes
// the open model.
//
// The host's services reach the engine through the ports of service::Host;
// those the SDK does not lend yet (the inference queue, the host search,
// health and connection clients, the model-file fetch) are left empty, and
// the engine answers what needs them with a clear error.
#include <memory>

#include "base/result.h"
#include "engines-embeddings/backend/service/mount.h"
#include "plugin/sdk/server/server.h"

namespace {

namespace server = quorl::plugin::sdk::server;
namespace service = quorl::plugins::engines_embeddings::backend::service;

quorl::base::Result<void> Mount(server::Server& s) {
  auto engine = std::make_shared<service::Engine>(service::Host{});
  s.SetUpdateConfig([engine](const server::ConfigValues& values) { engine->Configure(values); });
  // The closer keeps the engine alive until the server's shutdown runs it.
  s.OnClose([engine]() { return engine->Close(); });
  return {};
}

}  // namespace

int main(int argc, char** argv) { return server::Run(argc, argv, Mount); }
