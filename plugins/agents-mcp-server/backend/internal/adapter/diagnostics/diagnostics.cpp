/*
 * Formats a failed sync's message behind a fixed prefix and writes it to stderr, leaving the
 * caller nothing to handle.
 */
#include "agents-mcp-server/backend/internal/adapter/diagnostics/diagnostics.h"

#include <cstdio>

namespace quorl::plugins::agents_mcp_server::backend::internal::adapter::diagnostics {

void ReportSyncError(const base::Error& err) {
  std::fprintf(stderr, "sync the host tools: %s\n", err.Message().c_str());
}

}  // namespace quorl::plugins::agents_mcp_server::backend::internal::adapter::diagnostics
