// The search relevance plugin: the similarity floor of the host's meaning
// search, calibrated from the vault's note titles or set by hand.
#include "plugin/sdk/server/server.h"
#include "tools-search-relevance/backend/service/service.h"

int main(int argc, char** argv) {
  return quorl::plugin::sdk::server::Run(argc, argv, quorl::plugins::tools_search_relevance::backend::service::Mount);
}
