// The MCP server plugin's wiring: the host's tools, kept in step, served to
// MCP clients on this computer through the named listener "mcp" behind the
// configured token.
#pragma once

#include <memory>

#include "base/result.h"
#include "plugin/sdk/server/server.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugins::agents_mcp_server::backend::service {

struct MountOptions {
  // The host's tools; none: the tools client of the hosts' endpoint or of
  // the first configuration push.
  std::shared_ptr<plugin::sdk::tools::Client> tools;
};

base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts,
                         MountOptions options = {});

}  // namespace quorl::plugins::agents_mcp_server::backend::service
