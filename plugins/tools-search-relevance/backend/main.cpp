// The search relevance plugin: the similarity floor of the host's meaning
// search, calibrated from the vault's note titles or set by hand.
#include "tools-search-relevance/backend/service/service.h"

int main(int argc, char** argv) { return quorl::plugins::tools_search_relevance::backend::service::Run(argc, argv); }
