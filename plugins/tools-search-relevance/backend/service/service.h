// The search relevance plugin: the floor API of its front-end and the
// index-changed event, after which a calibration may run by itself.
#pragma once

#include "base/error.h"
#include "plugin/sdk/server/server.h"

namespace quorl::plugins::tools_search_relevance::backend::service {

inline constexpr std::string_view kServiceName = "qx.quorl.tools.search.relevance";

// The plugin's mount: the floors over the hosts, their API and the event.
base::Result<void> Mount(plugin::sdk::server::Server& s, const plugin::sdk::host::Hosts& hosts);

// The API's answer for an error of the floors: its code, and a message
// that is the error's text except where the plugin is not ready.
base::Error ConvertError(const base::Error& err);

}  // namespace quorl::plugins::tools_search_relevance::backend::service
