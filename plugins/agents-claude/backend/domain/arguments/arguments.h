// The command lines of Claude Code. Every run is non-interactive: prompt on
// standard input, one JSON object a line on standard output, a permission
// mode that never asks, only the MCP servers of our configuration file and,
// for tasks, a closed list of allowed tools.
#pragma once

#include <string>
#include <vector>

namespace quorl::plugins::agents_claude::backend::arguments {

struct Request {
  std::string Instructions;
  std::string Model;
  std::string Effort;
  std::string ConfigPath;  // the MCP configuration file
  std::string Session;     // to resume
  int TurnLimit = 0;       // 0 or less: 100
  std::vector<std::string> HostTools;
  std::vector<std::string> UserServers;
  bool MayReadHooks = false;
};

// The task form when host tools are lent, else the answer form (one turn,
// no tools).
std::vector<std::string> Build(const Request& request);
// The eight arguments of the model listing.
std::vector<std::string> GetModelListing();
// The allowed tools: WebSearch, the host's tools under "mcp__quorl__", each
// user server's tools ("mcp__<name>__*"), sorted by bytes, joined with ",".
std::string AllowList(const std::vector<std::string>& host_tools, const std::vector<std::string>& user_servers);

}  // namespace quorl::plugins::agents_claude::backend::arguments
