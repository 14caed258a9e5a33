/*
 * Answers the environment port by passing on the child environment from the SDK, asked for anew on
 * each call.
 */
#include "agents-claude/backend/internal/adapter/hostenv/hostenv.h"

#include "plugin/sdk/server/hostcall/hostcall.h"

namespace quorl::plugins::agents_claude::backend::internal::adapter::hostenv {

std::vector<std::string> Process::GetVariables() const { return plugin::sdk::server::hostcall::GetChildEnvironment(); }

}  // namespace quorl::plugins::agents_claude::backend::internal::adapter::hostenv
