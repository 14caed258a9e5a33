// The reranking engine's program: the plugin server with the engine's
// provider operations mounted.
#include "engines-reranking/backend/service/mount.h"
#include "plugin/sdk/server/server.h"
#include "shared/onnx/runtime.h"

int main(int argc, char** argv) {
  // Before any thread: it sets a variable of the process. The runtime's
  // own usage reports stay off; nothing of the vault leaves the machine.
  quorl::shared::onnx::DisableTelemetry();
  return quorl::plugin::sdk::server::Run(argc, argv, quorl::plugins::engines_reranking::backend::service::Mount);
}
