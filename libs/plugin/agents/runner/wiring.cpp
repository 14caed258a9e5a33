#include "plugin/agents/runner/wiring.h"

#include "plugin/sdk/server/hostcall/hostcall.h"

namespace quorl::plugin::agents::runner {

std::unique_ptr<sdk::tools::Client> HostTools() {
  auto endpoint = sdk::server::hostcall::FromEnv();
  if (!endpoint) return nullptr;
  return sdk::tools::NewClient(endpoint->BaseURL, endpoint->Token);
}

base::Result<void> MountAdapter(sdk::server::Server& server,
                                const std::function<base::Result<Mounted>(std::unique_ptr<sdk::tools::Client>)>& build) {
  QUORL_ASSIGN_OR_RETURN(Mounted mounted, build(HostTools()));
  server.SetUpdateConfig(std::move(mounted.apply));
  sdk::connection::Mount(server, std::move(mounted.provider));
  server.OnClose(std::move(mounted.close));
  return base::Ok();
}

}  // namespace quorl::plugin::agents::runner
