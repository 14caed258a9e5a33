// Where Claude Code is installed.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agents-claude/backend/usecase/ports/ports.h"

namespace quorl::plugins::agents_claude::backend::internal::adapter::executable {

// A program we may run: a regular file (after links) with execute
// permission for us. Linux programs carry no extension, so that is the test
// instead of the Windows one of ".exe", ".cmd" and ".bat".
bool IsRunnable(const std::string& path);

// The places a user's install puts the program, "~/" below the home folder.
const std::vector<std::string>& SearchPlaces();

struct FinderOptions {
  // The environment; empty: the process's own.
  std::function<std::string(const char* name)> getenv;
  // The home folder; empty: $HOME, and no home places when that is empty.
  std::string home;
};

class Finder final : public ports::ProgramFinder {
 public:
  explicit Finder(FinderOptions options = {});
  // The configured path, then $QUORL_CLAUDE_COMMAND, $CLAUDE_COMMAND, "claude"
  // on $PATH and the known places; the first runnable one; empty for none.
  std::string Find(std::string_view configured) const override;

 private:
  std::string Env(const char* name) const;
  FinderOptions options_;
};

}  // namespace quorl::plugins::agents_claude::backend::internal::adapter::executable
