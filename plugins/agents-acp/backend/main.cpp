// The ACP adapter's program.
#include "agents-acp/backend/service/service.h"
#include "plugin/sdk/server/server.h"

// Run's result becomes the exit status; Mount is passed along, not called here.
int main(int argc, char** argv) {
  return quorl::plugin::sdk::server::Run(argc, argv, quorl::plugins::agents_acp::backend::service::Mount);
}
