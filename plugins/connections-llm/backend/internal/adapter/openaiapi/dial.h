// The check made before each network connection exists: the address being
// dialled must pass the resolved-address rules, and a request that carries a
// key over plain http may reach only this computer.
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi {

// The request context's mark for a request that may reach loopback only.
base::Context WithLoopbackOnly(const base::Context& ctx, bool loopback_only);
bool IsLoopbackOnly(const base::Context& ctx);

// address: "ip:port" or "[ip]:port". Refusals are address errors.
base::Result<void> ControlDial(const base::Context& ctx, std::string_view network, std::string_view address);

}  // namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi
