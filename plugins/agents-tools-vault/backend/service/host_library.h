// The text and search ports over the SDK's host text and search clients:
// one bound copy of each per call for the vault the call names, and the
// unbound search client for the listing of the search functions.
#pragma once

#include <functional>
#include <memory>

#include "agents-tools-vault/backend/ports/ports.h"
#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/host/search.h"
#include "plugin/sdk/host/text.h"

namespace quorl::plugins::agents_tools_vault::backend::service {

std::unique_ptr<ports::LibraryPorts> NewHostLibrary(plugin::sdk::host::TextClient texts,
                                                    plugin::sdk::host::SearchClient search);

// ListSearchFunctions of the client, as the query tool reads them.
std::function<base::Result<ports::SearchFunctions>(const base::Context&)> NewHostLister(
    plugin::sdk::host::SearchClient search);

}  // namespace quorl::plugins::agents_tools_vault::backend::service
