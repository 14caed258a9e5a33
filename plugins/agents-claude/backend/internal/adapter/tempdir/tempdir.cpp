/*
 * Hands the making and deleting of run folders to the shared process helpers, with the root and
 * name pattern fixed at construction.
 */
#include "agents-claude/backend/internal/adapter/tempdir/tempdir.h"

#include "plugin/agents/process/agent.h"

namespace quorl::plugins::agents_claude::backend::internal::adapter::tempdir {

base::Result<std::string> Folders::Create() { return plugin::agents::process::MakeTempDirFrom(root_, pattern_); }

base::Result<void> Folders::Remove(std::string_view dir) { return plugin::agents::process::RemoveTree(dir); }

}  // namespace quorl::plugins::agents_claude::backend::internal::adapter::tempdir
