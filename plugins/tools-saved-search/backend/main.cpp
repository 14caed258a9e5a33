// The saved-search plugin: queries kept in notes, their results kept and
// refreshed in the background, for the plugin's page and for agents.
#include "plugin/sdk/server/server.h"
#include "tools-saved-search/backend/service/service.h"

int main(int argc, char** argv) {
  return quorl::plugin::sdk::server::Run(argc, argv, quorl::plugins::tools_saved_search::backend::service::Mount);
}
