// The MCP server plugin: the host's tools for MCP clients on this computer.
#include "agents-mcp-server/backend/service/service.h"
#include "plugin/sdk/server/server.h"

int main(int argc, char** argv) {
  return quorl::plugin::sdk::server::Run(
      argc, argv, [](quorl::plugin::sdk::server::Server& s, const quorl::plugin::sdk::host::Hosts& hosts) {
        return quorl::plugins::agents_mcp_server::backend::service::Mount(s, hosts);
      });
}
