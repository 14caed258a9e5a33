// The temporary MCP configuration of one run: the task's loopback endpoint
// as the server "quorl", beside the user's own MCP servers.
#pragma once

#include <functional>
#include <string>

#include "agents-claude/backend/usecase/ports/ports.h"

namespace quorl::plugins::agents_claude::backend::internal::adapter::toolconfig {

struct FilesOptions {
  std::function<std::string(const char* name)> getenv;  // empty: the process's
  std::string temp_root;                                 // empty: the system's
};

class Files final : public ports::ToolConfig {
 public:
  explicit Files(FilesOptions options = {}) : options_(std::move(options)) {}
  // A new "quorl-tools-*.json", mode 0600, in the temporary folder; the
  // user's servers from ".claude.json" of $CLAUDE_CONFIG_DIR or the home
  // folder, read best-effort. Nothing is written when either is empty.
  base::Result<ports::WrittenConfig> Write(std::string_view url, std::string_view token) override;
  base::Result<void> Remove(std::string_view path) override;

 private:
  std::string Env(const char* name) const;
  FilesOptions options_;
};

// The configuration's text: {"mcpServers":{...}} with the servers by name
// in byte order, each user entry compacted as written.
std::string Encode(const std::map<std::string, std::string>& user_servers, std::string_view url, std::string_view token);

}  // namespace quorl::plugins::agents_claude::backend::internal::adapter::toolconfig
