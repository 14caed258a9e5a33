// The Codex command-line program: where it is installed, the command lines
// of a task with the host's tools and of a plain answer, starting a run,
// the runs' folders, and its model list.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents-codex/backend/usecase/ports/ports.h"
#include "base/io.h"
#include "plugin/agents/process/lines.h"

namespace quorl::plugins::agents_codex::backend::internal::adapter::codexcli {

// The places a user's install puts the program, "~/" below the home folder.
const std::vector<std::string>& KnownPlaces();

// A program we may run: a regular file (after links) with execute
// permission for us. Linux programs carry no extension, so this takes the
// place of the ".exe", ".cmd" and ".bat" test of other systems.
bool IsRunnable(const std::string& path);

struct SearchOptions {
  // The environment's PATH; none: the process's own.
  std::optional<std::string> path;
  // The home folder; none: $HOME. Empty: places under it are tried as written.
  std::optional<std::string> home;
};

// The preferred path when runnable, else "codex" on PATH, else the first
// runnable place, else the bare name "codex".
std::string FindCodexIn(const std::vector<std::string>& places, std::string_view preferred,
                        const SearchOptions& options = {});

class Installation final : public ports::Finder {
 public:
  explicit Installation(SearchOptions options = {}) : options_(std::move(options)) {}
  // The search's result when runnable, else empty.
  std::string Find(std::string_view configured) const override;

 private:
  SearchOptions options_;
};

// The program, or the search's result when it is empty.
std::string ResolveProgram(std::string_view program, const SearchOptions& options = {});

// "--model" unless the model is empty or exactly "default"; the reasoning
// effort, untrimmed, when it is a known level.
void AppendModelArguments(std::vector<std::string>& args, const ports::Spec& spec);

// The features the answer command switches off, in order.
const std::vector<std::string>& DisabledFeatures();

class Commands final : public ports::Commands {
 public:
  // temp_root: where answer folders go; empty: the system's.
  explicit Commands(std::string temp_root = "", SearchOptions search = {})
      : temp_root_(std::move(temp_root)), search_(std::move(search)) {}
  // A task run that may change files only in its working folder, asks no
  // approval, and reaches the host's tools as the MCP server "quorl" with
  // the token read from QUORL_TOKEN.
  ports::Command MakeToolsCommand(const ports::Spec& spec) const override;
  // A read-only run without the agent's own tools in a "quorl-codex-*"
  // folder of its own, removed by Release. Errors: "create the folder to
  // run in: %w".
  base::Result<ports::Command> MakeAnswerCommand(const ports::Spec& spec) const override;

 private:
  std::string temp_root_;
  SearchOptions search_;
};

// Starts runs. Standard error's last 65,536 bytes are kept; the tree is
// killed when the context ends.
class Launcher final : public ports::Launcher {
 public:
  // base_env: the environment of a command without its own; none: the
  // plugin's child environment (the host's connection variables removed).
  explicit Launcher(std::function<std::vector<std::string>()> base_env = nullptr) : base_env_(std::move(base_env)) {}
  base::Result<std::unique_ptr<ports::Process>> Start(const base::Context& ctx, const ports::Command& command) override;

 private:
  std::function<std::vector<std::string>()> base_env_;
};


// --- the model list

// The most bytes one answer line of the application server takes, the bound
// of every adapter.
inline constexpr size_t kAnswerLineLimit = plugin::agents::process::kOutputLineLimit;

// The exchange with the application server: initialize, initialized,
// model/list; write sends one message line.
ports::Listed ListCodexModels(const std::function<base::Result<void>(std::string_view)>& write, base::Reader& output);

// The stored list of the program's cache file below home; empty on any failure.
std::vector<agentmodel::Model> ReadCodexCache(const std::string& home);

struct ModelsOptions {
  SearchOptions search;
  // The child environment; none: the plugin's.
  std::function<std::vector<std::string>()> base_env;
};

class Models final : public ports::Source {
 public:
  explicit Models(ModelsOptions options = {}) : options_(std::move(options)) {}
  // Runs the program's "app-server" for one exchange.
  ports::Listed List(const base::Context& ctx, const std::vector<std::string>& command) override;
  std::vector<agentmodel::Model> ReadStored() override;

 private:
  ModelsOptions options_;
};

}  // namespace quorl::plugins::agents_codex::backend::internal::adapter::codexcli
