/*
 * Filters a list of NAME=value entries by a fixed set of names, copying what stays into a new list
 * in its old order and leaving the input untouched.
 */
#include "agents-claude/backend/domain/environment/environment.h"

#include <array>
#include <string_view>

namespace quorl::plugins::agents_claude::backend::domain::environment {

std::vector<std::string> DropSession(const std::vector<std::string>& env) {
  static constexpr std::array<std::string_view, 9> kSession = {
      "CLAUDECODE",          "CLAUDE_CODE_SESSION_ID",       "CLAUDE_CODE_CHILD_SESSION",
      "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_EXECPATH",     "CLAUDE_CODE_MESSAGING_SOCKET",
      "CLAUDE_CODE_MESSAGING_TOKEN", "CLAUDE_PID",           "CLAUDE_EFFORT"};
  std::vector<std::string> out;
  for (const auto& entry : env) {
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) {
      // The whole name up to the first "=" must match, so CLAUDE_PID=12 goes while CLAUDE_PID2=3
      // stays.
      const std::string_view name(entry.data(), eq);
      bool drop = false;
      for (auto s : kSession) drop = drop || s == name;
      if (drop) continue;
    }
    out.push_back(entry);
  }
  return out;
}

}  // namespace quorl::plugins::agents_claude::backend::domain::environment
