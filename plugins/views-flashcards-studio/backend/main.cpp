// The flashcards plugin's program: the SDK's server owns the process from
// the first line on.
#include <memory>

#include "plugin/sdk/server/server.h"
#include "views-flashcards-studio/backend/service/plugin/backend.h"

int main(int argc, char** argv) {
  namespace flashcards = quorl::plugins::views_flashcards_studio::main;
  // Lives as long as the server serves, which ends the process.
  std::unique_ptr<flashcards::Backend> backend;
  return quorl::plugin::sdk::server::Run(
      argc, argv,
      [&backend](quorl::plugin::sdk::server::Server& server, const quorl::plugin::sdk::host::Hosts& hosts) {
        return flashcards::Mount(server, hosts, backend);
      });
}
