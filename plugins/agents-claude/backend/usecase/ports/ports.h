// What the Claude task runner and the model catalog need of the outside
// world; the adapters under internal/adapter give them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "plugin/agents/runner/runner.h"
#include "plugin/sdk/mcpendpoint/mcpendpoint.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugins::agents_claude::backend::ports {

struct Launch {
  std::string Command;            // the program's path
  std::vector<std::string> Args;
  std::string Dir;                // working folder
  std::vector<std::string> Env;   // the whole environment, "NAME=value"
  std::string Input;              // standard input, then its end
};

// A started program: the runner skeleton's.
using Process = plugin::agents::runner::Process;

class Launcher {
 public:
  virtual ~Launcher() = default;
  // The program's tree is killed when ctx ends.
  virtual base::Result<std::unique_ptr<Process>> Launch(const base::Context& ctx, const ports::Launch& launch) = 0;
};

class ProgramFinder {
 public:
  virtual ~ProgramFinder() = default;
  // The program's path, or empty when it is not installed.
  virtual std::string Find(std::string_view configured) const = 0;
};

class Reasoning {
 public:
  virtual ~Reasoning() = default;
  // The level to pass for the model, or empty.
  virtual std::string GetReasoning(std::string_view model, std::string_view level) const = 0;
};

struct WrittenConfig {
  std::string Path;                  // empty: nothing was written
  std::vector<std::string> Servers;  // the user's own MCP servers, sorted
};

class ToolConfig {
 public:
  virtual ~ToolConfig() = default;
  virtual base::Result<WrittenConfig> Write(std::string_view url, std::string_view token) = 0;
  virtual base::Result<void> Remove(std::string_view path) = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;
  // The plugin's own environment without the host's connection variables.
  virtual std::vector<std::string> GetVariables() const = 0;
};

// A loopback MCP endpoint of its own for each task, and the folder the
// runs share: the runner skeleton's.
using Invoke = plugin::sdk::mcpendpoint::Invoke;
using ServedTools = plugin::sdk::mcpendpoint::ServedTools;
using ToolServer = plugin::sdk::mcpendpoint::ToolServer;
using TempDirs = plugin::agents::runner::TempDirs;

}  // namespace quorl::plugins::agents_claude::backend::ports
