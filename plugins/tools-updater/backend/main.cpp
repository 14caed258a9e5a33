// The update check plugin: whether a newer release of the program is out.
#include "plugin/sdk/server/server.h"
#include "tools-updater/backend/service/service.h"

int main(int argc, char** argv) {
  return quorl::plugin::sdk::server::Run(argc, argv, quorl::plugins::tools_updater::backend::service::Mount);
}
