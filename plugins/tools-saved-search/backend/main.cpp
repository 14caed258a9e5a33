// The saved-search plugin: queries kept in notes, their results kept and
// refreshed in the background, for the plugin's page and for agents.
#include "tools-saved-search/backend/service/service.h"

int main(int argc, char** argv) { return quorl::plugins::tools_saved_search::backend::service::Run(argc, argv); }
