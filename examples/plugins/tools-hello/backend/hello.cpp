/*
 * Registers one command that creates a fixed note in a vault and returns its path as the one to
 * open, then mounts the registry on the plugin's server.
 */
#include "hello.h"

#include <memory>

#include "plugin/sdk/command/command.h"

namespace hello {

namespace sdk = quorl::plugin::sdk;
using quorl::base::Context;
using quorl::base::Result;

Result<void> Mount(sdk::server::Server& server, const sdk::host::Hosts& hosts) {
  auto commands = std::make_shared<sdk::command::Registry>();
  // The handler copies hosts because it runs after Mount has returned.
  QUORL_RETURN_IF_ERROR(commands->Add(
      "hello.note", [hosts](const Context& ctx, const sdk::command::Request&) -> Result<sdk::command::Result> {
        // A client naming no vault writes into the one the window shows.
        QUORL_ASSIGN_OR_RETURN(sdk::host::Client vault, hosts.Vaults());
        QUORL_RETURN_IF_ERROR(vault.Create(ctx, "Hello.md", "# Hello\n\nWritten by the hello plugin.\n"));
        return sdk::command::Result{.Message = "Wrote Hello.md", .OpenedPath = "Hello.md"};
      }));
  sdk::command::Mount(server, commands);
  return quorl::base::Ok();
}

}  // namespace hello
