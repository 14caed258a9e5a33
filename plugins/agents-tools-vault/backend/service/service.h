// The vault tools plugin composed: the tool set made once at start, each
// call opened in the one vault it names, and the 27 tools declared in
// registry order.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agents-tools-vault/backend/ports/ports.h"
#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/search.h"
#include "plugin/sdk/host/text.h"
#include "plugin/sdk/server/server.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugins::agents_tools_vault::backend::service {

namespace domain = shared::note::domain;

using Lister = std::function<base::Result<ports::SearchFunctions>(const base::Context&)>;
// Told once at start when the search functions cannot be listed.
using Warn = std::function<void(const base::Error& err)>;

// The tool set, shared by every call and never changed after start.
struct Tools {
  // The host ports of one vault; every request they make names it.
  std::function<std::unique_ptr<ports::VaultPorts>(const domain::VaultID&)> vaults;
  // The text and search ports of one vault; absent when the plugin has none.
  std::function<std::unique_ptr<ports::LibraryPorts>(const domain::VaultID&)> library;
  // The search language's functions as listed at start.
  ports::SearchFunctions functions;
  // Lists them again for each tool listing; may be absent.
  Lister lister;
  // The installation's vault list; may be absent.
  std::unique_ptr<ports::VaultList> list;
  // The user's home folder, which no vault may be.
  std::string home;
};

// The tools over the host vault client: every vault bound by a copy of it,
// the list over it unbound.
Tools NewTools(const plugin::sdk::host::Client& client, std::string home);

// The same with the library: every vault's text and search ports bound by
// copies of the text and search clients, and the functions listed again by
// the unbound search client.
Tools NewTools(const plugin::sdk::host::Client& client, const plugin::sdk::host::TextClient& texts,
               const plugin::sdk::host::SearchClient& search, std::string home);

// Lists the search functions with a time limit of 3 seconds; a failure is
// passed to warn and gives no functions.
ports::SearchFunctions ListFunctions(const base::Context& ctx, const Lister& lister, const Warn& warn);

// The 27 tools (23 without a vault list), in registry order. The tool set
// is shared with every handler, which the server keeps beyond the mount.
base::Result<std::shared_ptr<plugin::sdk::tools::Registry>> Registry(std::shared_ptr<const Tools> tools);

// The program's mount step: the host vault, text and search clients of
// the hosts (the first failure returned unchanged), then MountWith.
base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts,
                         const Warn& warn);

// Lists the search functions, builds the tool set over the three clients and
// serves its registry as the plugin's tool service.
base::Result<void> MountWith(plugin::sdk::server::Server& server, const plugin::sdk::host::Client& client,
                             const plugin::sdk::host::TextClient& texts, const plugin::sdk::host::SearchClient& search,
                             const Warn& warn);

}  // namespace quorl::plugins::agents_tools_vault::backend::service
