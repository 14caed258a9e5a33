// The tags plugin: the tags of the vault's notes, kept current from the
// host's change feed, set on several notes at once and offered to the query
// language.
#include "plugin/sdk/server/server.h"
#include "tools-taxonomy/backend/service/service.h"

int main(int argc, char** argv) {
  return quorl::plugin::sdk::server::Run(argc, argv, quorl::plugins::tools_taxonomy::backend::service::Mount);
}
