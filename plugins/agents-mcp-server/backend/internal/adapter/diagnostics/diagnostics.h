// Diagnostics nobody waits for: one line on standard error.
#pragma once

#include "base/error.h"

namespace quorl::plugins::agents_mcp_server::backend::internal::adapter::diagnostics {

// "sync the host tools: <text>"
void ReportSyncError(const base::Error& err);

}  // namespace quorl::plugins::agents_mcp_server::backend::internal::adapter::diagnostics
