// The index statistics plugin: how far the index of the shown vault has got.
#include "plugin/sdk/server/server.h"
#include "tools-index-stats/backend/service/service.h"

int main(int argc, char** argv) {
  return quorl::plugin::sdk::server::Run(argc, argv, quorl::plugins::tools_index_stats::backend::service::Mount);
}
