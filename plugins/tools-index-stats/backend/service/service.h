// The index statistics plugin's mount: one JSON method, GetStats, over the
// host's search service for the vault the window shows.
#pragma once

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/result.h"
#include "plugin/sdk/server/server.h"
#include "tools-index-stats/backend/usecase/indexstats/indexstats.h"

namespace quorl::plugins::tools_index_stats::backend::service {

inline constexpr std::string_view kServiceName = "qx.quorl.tools.index.stats";

// The answer as the front-end reads it; "speed" and "changedAt" are left
// out when there is none.
nlohmann::json ToStats(const usecase::indexstats::Result& result);
base::Error ConvertError(const base::Error& err);

base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts);

}  // namespace quorl::plugins::tools_index_stats::backend::service
