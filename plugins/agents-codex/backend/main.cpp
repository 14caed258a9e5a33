// The Codex adapter's program.
#include "agents-codex/backend/service/service.h"
#include "plugin/sdk/server/server.h"

// The exit code is Run's; Mount is handed over as the setup step.
int main(int argc, char** argv) {
  return quorl::plugin::sdk::server::Run(argc, argv, quorl::plugins::agents_codex::backend::service::Mount);
}
