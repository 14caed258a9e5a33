// The pieces a plugin's child process is built from: the checks of the
// program and its working folder (inside the plugin folder, never in a
// temporary folder, symbolic links included), the filtered environment, the
// command line, the priority, and the two small records a supervisor keeps
// per plugin (the child slot and the last failed start).
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/time.h"
#include "platform/process.h"

namespace quorl::core::kernel::internal::adapter::plugin::process {

// The folder the system names as temporary ($TMPDIR, else /tmp), then $TEMP
// and $TMP, each in its absolute and its link-resolved form, once each.
std::vector<std::string> SystemTempDirs();
// Whether path (absolute or resolved) lies inside a system temporary folder.
bool IsSystemTempDir(const std::string& path);
// Whether path lies inside folder (the folder itself counts); lexical.
bool IsInside(const std::string& folder, const std::string& path);
// Clean and absolute; empty on failure.
std::string CleanAbsolute(const std::string& path);

// The program to run: inside the plugin folder, links resolved, never in a
// temporary folder.
base::Result<std::string> ValidateExecutablePath(const std::string& pluginDir, const std::string& entrypoint);
// The working folder: inside the sandbox or the vault, never temporary.
base::Result<std::string> ValidateWorkingDirectory(const std::string& dir, const std::string& sandbox,
                                                   const std::string& vault);

// Whether a parent variable may pass to a plugin by name.
bool IsWhitelistedEnv(std::string_view name);
// Whether a name holds a secret marker (KEY, TOKEN, SECRET, ...).
bool IsSecretEnvName(std::string_view name);
// Whether a name is admitted by the names the plugin declares ("HF_*").
bool IsDeclaredEnv(std::string_view name, const std::vector<std::string>& declared);
// The parent's admitted entries in order, then the added ones.
std::vector<std::string> SanitizeEnvironment(const std::vector<std::string>& parent,
                                             const std::vector<std::string>& added,
                                             const std::vector<std::string>& declared);
// The variable of a plugin's token: handed to an in-process plugin with the
// others, to a plugin process on its standard input only.
inline constexpr const char* kTokenVar = "QUORL_PLUGIN_TOKEN";
// The variable that marks a plugin process and its descendants.
inline constexpr const char* kRunVar = "QUORL_PLUGIN_RUN";

// The plugin's own variables, then storage, then dependency variables.
std::vector<std::string> GetPluginVars(const std::string& pluginID, const std::string& vaultPath, int port,
                                       int hostPort, const std::string& token,
                                       const std::vector<std::string>& dependencyVars,
                                       const std::vector<std::string>& storageVars);
// vars without the token: what a plugin process gets in its environment,
// where any process of the user could read it for the plugin's life.
std::vector<std::string> WithoutToken(std::vector<std::string> vars);
// This process's environment as "NAME=value" entries.
std::vector<std::string> CurrentEnvironment();

// A prepared command: the program with "--port=<port>".
struct Command {
  std::string program;
  std::vector<std::string> args;
  std::string dir;
  std::vector<std::string> env;
};
Command NewCommand(const std::string& program, int port);

// The seam through which commands are started. The default adds kRunVar
// with a random value to the environment and ends every process that
// carries it with the command.
class Starter {
 public:
  virtual ~Starter() = default;
  virtual base::Result<platform::Spawned> Start(const Command& command);
};

// Applies a nice value to a process; failures are the caller's to report.
base::Result<void> SetNice(pid_t pid, int nice);

// The operating-system process of one plugin.
class Child {
 public:
  void SetProcess(std::shared_ptr<platform::Process> process);
  std::shared_ptr<platform::Process> GetProcess() const;
  pid_t GetProcessID() const;
  // Applies nice unless it is the value applied last to this process.
  base::Result<void> SetNice(int nice);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<platform::Process> process_;
  std::optional<int> nice_;
};

// The last failed start of one plugin.
class StartFailure {
 public:
  // True when no failure was recorded before.
  bool Record(base::Time at, base::Error cause);
  // True when there was a failure.
  bool Clear();
  base::Error GetCause() const;
  base::Time GetFailedAt() const;
  bool IsFailed() const;

 private:
  mutable std::mutex mu_;
  base::Error cause_;
  base::Time failedAt_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::process
