// The search relevance plugin: the floor API of its front-end and the
// index-changed event, after which a calibration may run by itself.
#pragma once

#include "plugin/sdk/server/server.h"

namespace quorl::plugins::tools_search_relevance::backend::service {

inline constexpr std::string_view kServiceName = "qx.quorl.tools.search.relevance";

int Run(int argc, char** argv);

}  // namespace quorl::plugins::tools_search_relevance::backend::service
