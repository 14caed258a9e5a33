// The reranking engine's program: the plugin server with the engine's
// provider operations mounted.
#include "engines-reranking/backend/service/mount.h"
#include "plugin/sdk/server/server.h"

int main(int argc, char** argv) {
  return quorl::plugin::sdk::server::Run(argc, argv, quorl::plugins::engines_reranking::backend::service::Mount);
}
