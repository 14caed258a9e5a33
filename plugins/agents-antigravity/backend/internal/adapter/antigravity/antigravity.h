// The Antigravity command-line agent as a program: where it is installed,
// the command lines of a task and of an answer, the private home each run
// gets, and the model listing.
//
// Each run gets a private home that links the user's ".gemini" entries (and
// nothing else of the user's home) but
// carries its own "mcp_config.json", so the program sees exactly the MCP
// servers chosen for the run, and an empty folder to run in; both go when
// the run is released. A task that is lent tools runs without asking for
// permissions, so it runs under bubblewrap: the whole file system read-only,
// the user's home, the temporary folders and /run empty (no other run's
// files, no host socket), and only the run folder, the private home and the
// user's ".gemini" writable; in pid and IPC namespaces of its own with a
// fresh /proc, a minimal /dev, a session of its own and no capabilities.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "agents-antigravity/backend/domain/model/model.h"
#include "agents-antigravity/backend/usecase/catalog/catalog.h"
#include "agents-antigravity/backend/usecase/task/ports.h"

namespace quorl::plugins::agents_antigravity::backend::internal::adapter::antigravity {

namespace ports = usecase::task::ports;

struct Options {
  // The user's home; empty: $HOME.
  std::string home;
  // Where the run folders go; empty: the system's temporary folder.
  std::string temp_root;
  // The plugin's environment for children; empty: the SDK's child
  // environment (this process's without the host's connection variables).
  std::vector<std::string> env;
  // The sandbox program; empty: "bwrap" on $PATH.
  std::string sandbox;
  // Limit of one model listing.
  std::chrono::nanoseconds list_limit = std::chrono::seconds(30);
};

class CLI final : public ports::Program, public usecase::catalog::Lister {
 public:
  explicit CLI(Options options = {});

  std::string Find(std::string_view configured) const override;
  base::Result<ports::Command> MakeTaskCommand(const std::string& program, const ports::Run& run) override;
  base::Result<ports::Command> MakeAnswerCommand(const std::string& program, const ports::Run& run) override;
  base::Result<std::vector<model::Model>> List(const base::Context& ctx,
                                               const std::vector<std::string>& command) override;

  // The program's places searched after $PATH, "~/" unexpanded.
  static std::vector<std::string> GetPlaces();

 private:
  base::Result<ports::Command> MakeCommand(const std::string& program, std::vector<std::string> args,
                                           const std::string& prompt, const std::string& url,
                                           const std::string& token);
  std::vector<std::string> Environment() const;
  std::string FindIn(const std::vector<std::string>& preferred) const;

  Options options_;
};

// The fixed start of every command line.
std::vector<std::string> GetPrintArgs();
// The one stdin line: {"event":"user","message":{"content":<prompt>}} and "\n".
std::string WriteInput(std::string_view prompt);
// The private home's MCP document: "quorl" with the endpoint, then every
// server of the user's file but its "quorl"; sorted, two-space indented.
std::string MakeMCPConfig(std::string_view url, std::string_view token, const std::string& user_file);

// Starts commands with the shared child launcher; the tree is killed when
// the run's context ends.
class Launcher final : public ports::Launcher {
 public:
  base::Result<std::unique_ptr<ports::Process>> Start(const base::Context& ctx, const ports::Command& command) override;
};

}  // namespace quorl::plugins::agents_antigravity::backend::internal::adapter::antigravity
