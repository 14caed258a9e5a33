// The child environment of Claude Code: a program started from inside a
// Claude Code session must not take itself for part of that session.
#pragma once

#include <string>
#include <vector>

namespace quorl::plugins::agents_claude::backend::domain::environment {

// The entries without the session variables (names compared exactly, case
// included); an entry without "=" is kept.
std::vector<std::string> DropSession(const std::vector<std::string>& env);

}  // namespace quorl::plugins::agents_claude::backend::domain::environment
