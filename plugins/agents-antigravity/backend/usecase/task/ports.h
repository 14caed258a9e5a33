// What the Antigravity task runner needs of the outside world: the program
// adapter, the model catalog, the launcher and the per-task tool endpoint.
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

namespace quorl::plugins::agents_antigravity::backend::usecase::task::ports {

// What a command is built from; empty fields are unused.
struct Run {
  std::string Prompt;
  std::string Model;
  std::string Session;
  std::string ToolsURL;
  std::string ToolsToken;
};

// A ready command. Release runs once after the program ended.
struct Command {
  std::string Path;
  std::vector<std::string> Args;
  std::string Dir;
  std::vector<std::string> Env;  // "NAME=value", the whole environment
  std::string Stdin;
  std::function<base::Result<void>()> Release;
};

class Program {
 public:
  virtual ~Program() = default;
  // The program's path, empty when none is runnable.
  virtual std::string Find(std::string_view configured) const = 0;
  virtual base::Result<Command> MakeTaskCommand(const std::string& program, const Run& run) = 0;
  virtual base::Result<Command> MakeAnswerCommand(const std::string& program, const Run& run) = 0;
};

class Models {
 public:
  virtual ~Models() = default;
  virtual std::string ResolveModel(const base::Context& ctx, const std::string& program, std::string_view model,
                                   std::string_view level) = 0;
};

// A started program: the runner skeleton's.
using Process = plugin::agents::runner::Process;

class Launcher {
 public:
  virtual ~Launcher() = default;
  // The program's tree is killed when ctx ends.
  virtual base::Result<std::unique_ptr<Process>> Start(const base::Context& ctx, const Command& command) = 0;
};

// The per-task MCP endpoint the SDK serves.
using ServedTools = plugin::sdk::mcpendpoint::ServedTools;
using ToolServer = plugin::sdk::mcpendpoint::ToolServer;

}  // namespace quorl::plugins::agents_antigravity::backend::usecase::task::ports
