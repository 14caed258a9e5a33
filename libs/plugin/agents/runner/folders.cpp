/*
 * Makes and removes the runs' folders through the process helpers, passing their errors on
 * unchanged.
 */
#include "plugin/agents/runner/runner.h"

#include "plugin/agents/process/agent.h"

namespace quorl::plugin::agents::runner {

base::Result<std::string> Folders::Create() { return process::MakeTempDirFrom(root_, pattern_); }

base::Result<void> Folders::Remove(std::string_view dir) { return process::RemoveTree(dir); }

}  // namespace quorl::plugin::agents::runner
