// What the Codex task runner and model list need of the outside world; the
// adapters under internal/adapter give them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agents-codex/backend/domain/agentmodel/agentmodel.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "plugin/agents/runner/runner.h"

namespace quorl::plugins::agents_codex::backend::ports {

// What one run asks for.
struct Spec {
  std::string Program;    // the program path found
  std::string Prompt;     // the whole prompt, given on standard input
  std::string Model;      // the connection option "model", may be empty
  std::string Reasoning;  // the connection option "reasoning", may be empty
  std::string ToolsURL;   // the task's MCP endpoint; empty: no tools lent
  std::string Thread;     // the thread to resume; empty for a new one
  bool IsKept = false;    // the conversation's thread is remembered
};

// How to start one run.
struct Command {
  std::string Path;
  std::vector<std::string> Args;  // after the program
  std::string Dir;                // working folder; empty: ours
  std::vector<std::string> Env;   // "NAME=value"; empty: the plugin's child environment
  std::string Token;              // when set, QUORL_TOKEN of the child
  std::string Stdin;
  // Once, after the run has ended (on every way out).
  std::function<base::Result<void>()> Release;
};

// A started program: the runner skeleton's.
using Process = plugin::agents::runner::Process;

class Launcher {
 public:
  virtual ~Launcher() = default;
  // The program's tree is killed when ctx ends.
  virtual base::Result<std::unique_ptr<Process>> Start(const base::Context& ctx, const Command& command) = 0;
};

class Finder {
 public:
  virtual ~Finder() = default;
  // The program's path, or empty when none is runnable.
  virtual std::string Find(std::string_view configured) const = 0;
};

class Commands {
 public:
  virtual ~Commands() = default;
  virtual Command MakeToolsCommand(const Spec& spec) const = 0;
  // Fails only when its run folder cannot be made.
  virtual base::Result<Command> MakeAnswerCommand(const Spec& spec) const = 0;
};

// The folder the tool tasks share: the runner skeleton's.
using TempDirs = plugin::agents::runner::TempDirs;

// A live list can give models and an error together.
struct Listed {
  std::vector<agentmodel::Model> Models;
  base::Error Err;
};

// Where the model list comes from.
class Source {
 public:
  virtual ~Source() = default;
  // The live list; command: the program and any arguments before the
  // subcommand (empty: the program found by the search).
  virtual Listed List(const base::Context& ctx, const std::vector<std::string>& command) = 0;
  // The program's own stored list; empty on any failure.
  virtual std::vector<agentmodel::Model> ReadStored() = 0;
};

}  // namespace quorl::plugins::agents_codex::backend::ports
