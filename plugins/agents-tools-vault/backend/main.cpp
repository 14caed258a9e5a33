// The vault tools plugin: tools for agents over the notes, links, files,
// library texts and vaults of the user, each call in the vault it names.
#include <cstdio>

#include "agents-tools-vault/backend/service/service.h"
#include "base/json.h"
#include "plugin/sdk/server/server.h"

namespace {

namespace server = quorl::plugin::sdk::server;
namespace service = quorl::plugins::agents_tools_vault::backend::service;

void Warn(const quorl::base::Error& err) {
  std::fprintf(stderr, "level=WARN msg=\"the query tool starts without the functions of the search language\" error=%s\n",
               quorl::base::JsonString(err.Message()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  return server::Run(argc, argv, [](server::Server& s, const quorl::plugin::sdk::host::Hosts& hosts) {
    return service::Mount(s, hosts, Warn);
  });
}
