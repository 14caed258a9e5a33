// The hello plugin: one command, "hello.note", that writes "Hello.md" into
// the vault the window shows.
#include "plugin/sdk/command/command.h"
#include "plugin/sdk/host/hosts/hosts.h"
#include "plugin/sdk/server/server.h"

namespace {

namespace sdk = quorl::plugin::sdk;
using quorl::base::Context;
using quorl::base::Result;

Result<void> Mount(sdk::server::Server& server, const sdk::host::Hosts& hosts) {
  auto commands = std::make_shared<sdk::command::Registry>();
  QUORL_RETURN_IF_ERROR(commands->Add(
      "hello.note", [hosts](const Context& ctx, const sdk::command::Request&) -> Result<sdk::command::Result> {
        QUORL_ASSIGN_OR_RETURN(sdk::host::Client vault, hosts.Vaults());
        QUORL_RETURN_IF_ERROR(vault.Create(ctx, "Hello.md", "# Hello\n\nWritten by the hello plugin.\n"));
        return sdk::command::Result{.Message = "Wrote Hello.md", .OpenedPath = "Hello.md"};
      }));
  sdk::command::Mount(server, commands);
  return quorl::base::Ok();
}

}  // namespace

int main(int argc, char** argv) { return sdk::server::Run(argc, argv, Mount); }
