// The proofreading plugin: corrects recognised and transcribed texts through
// the host's model connections.
#include "plugin/sdk/server/server.h"
#include "tools-proofreading/backend/service/service.h"

int main(int argc, char** argv) {
  return quorl::plugin::sdk::server::Run(argc, argv, quorl::plugins::tools_proofreading::backend::service::Mount);
}
