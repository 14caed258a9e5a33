// One run of a plugin command as the host hands it to the plugin, and what
// the plugin answers.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quorl::core::kernel::domain::plugin {

struct CommandCall {
  std::string PluginID;
  std::string Command;
  std::string Path;                // vault-relative file path; may be empty
  std::vector<std::string> Paths;  // a call over several files
  std::map<std::string, std::string> Arguments;
  std::string ItemID;

  friend bool operator==(const CommandCall&, const CommandCall&) = default;
};

struct CommandResult {
  std::string Message;
  std::string OpenedPath;

  friend bool operator==(const CommandResult&, const CommandResult&) = default;
};

}  // namespace quorl::core::kernel::domain::plugin
