// The built-in assistant's program.
#include "agents-quorl/backend/service/service.h"
#include "plugin/sdk/server/server.h"

// Run receives Mount as a callback, and its result becomes the exit code.
int main(int argc, char** argv) {
  return quorl::plugin::sdk::server::Run(argc, argv, quorl::plugins::agents_quorl::backend::service::Mount);
}
