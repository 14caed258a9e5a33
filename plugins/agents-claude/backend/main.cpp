// The Claude adapter's program.
#include "agents-claude/backend/service/service.h"
#include "plugin/sdk/server/server.h"

// Run gets Mount as a function, and its result becomes the exit status.
int main(int argc, char** argv) {
  return quorl::plugin::sdk::server::Run(argc, argv, quorl::plugins::agents_claude::backend::service::Mount);
}
