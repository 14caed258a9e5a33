// PluginToolService: agent plugins list the tools other plugins offer and
// call them through the host's tool catalog. A call names its vault by
// vault_id before any "Quorl-Vault" header; its connection id names the
// asking plugin's connection and goes no further.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "quorl/v1/quorlv1connect/tools.connect.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

// "the host offers plugins no tools", unavailable.
const base::Error& ErrNoTools();

// The host's tool catalog.
class PluginTools {
 public:
  virtual ~PluginTools() = default;
  virtual std::vector<quorl::v1::PluginTool> ListTools(const base::Context& ctx, const std::string& callerID) = 0;
  virtual base::Result<quorl::v1::CallToolResponse> CallTool(const base::Context& ctx, const std::string& callerID,
                                                             const quorl::v1::CallToolRequest& request) = 0;
};

// tools may be null (no catalog); it and lent outlive the service.
std::shared_ptr<quorl::v1::quorlv1connect::PluginToolServiceHandler> NewToolService(PluginTools* tools,
                                                                                   const Lender* lent);

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
