// The window tools plugin: tools for agents over the desktop window and a
// preview of proposed note edits, started with or without a host.
#include "agents-tools-window/backend/service/service.h"
#include "plugin/sdk/server/server.h"

int main(int argc, char** argv) {
  namespace server = quorl::plugin::sdk::server;
  namespace service = quorl::plugins::agents_tools_window::backend::service;
  return server::Run(argc, argv, service::Mount);
}
