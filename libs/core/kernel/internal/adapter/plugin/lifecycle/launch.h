// Turns a plugin that activation wants running into a live endpoint: a fresh
// token, the backend program started in the plugin's folder with "--port=0"
// and a filtered environment, the token as the first line of its standard
// input (held open: its end tells the plugin to stop), the ready line read
// within the activation timeout, the rest of the output drained, a Ping with
// the protocol check, and the process handed to the supervisor registry. A
// start that fails half-way leaves nothing behind: the process group is
// killed and reaped, the pipes closed, the reader stopped, the client gone.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "base/threads.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/internal/adapter/plugin/process/child.h"
#include "core/kernel/internal/adapter/plugin/storage/storage.h"
#include "core/kernel/internal/adapter/plugin/supervision/registry.h"
#include "core/kernel/internal/adapter/plugin/transport/transport.h"
#include "platform/process.h"
#include "platform/rooted.h"
#include "plugin/catalog/manifest/manifest.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

using domain::plugin::Endpoint;
using domain::plugin::Lease;
using quorl::plugin::catalog::manifest::DependencyRequirement;
using quorl::plugin::catalog::manifest::Discovered;
using quorl::plugin::catalog::manifest::Manifest;
using supervision::Supervisor;

// A plugin compiled into the host: serves its services from a handler.
struct BuiltIn {
  std::function<base::Result<std::shared_ptr<transport::HttpHandler>>(const std::map<std::string, std::string>& env)>
      Serve;
};

// What activation hands to Start.
struct Launch {
  Discovered Plugin;
  std::optional<lifecycle::BuiltIn> BuiltIn;
  std::vector<DependencyRequirement> Requirements;
  std::string VaultPath;
  domain::plugin::Lease Lease;
  // Activation pushes the first configuration once the start returns; no
  // other caller reaches the plugin before it has.
  bool AwaitsConfigure = false;
};

// A started process and the reading end of its output.
struct Launched {
  std::shared_ptr<platform::Process> process;
  platform::File stdout_reader;
};
// Starts a plugin's process in place of the usual launch.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  virtual base::Result<Launched> LaunchProcess(const base::Context& ctx, const Discovered& plugin, int port,
                                               const std::string& token) = 0;
};

// The services a launch needs beyond the process itself.
class LaunchServices {
 public:
  virtual ~LaunchServices() = default;
  // The dependency variables of the requirements, in requirement order.
  virtual base::Result<std::vector<std::string>> GetRuntimeVars(const base::Context& ctx,
                                                                const std::vector<DependencyRequirement>& reqs) = 0;
  // The host endpoint's port, opening it when needed; 0 when there is none.
  virtual base::Result<int> OpenHostEndpoint(const base::Context& ctx) = 0;
};

// 32 random bytes as 64 lower-case hexadecimal digits.
base::Result<std::string> GenerateAuthToken();

// "malformed listener token in the ready line".
const base::Error& ErrMalformedListener();
// "the ready line does not report the listener".
const base::Error& ErrListenerNotReported();
// "invalid or missing handshake from plugin process".
const base::Error& ErrMissingHandshake();

struct Handshake {
  int port = 0;
  std::map<std::string, int> listeners;
  bool found = false;
  base::Error err;
};
// One line of output: not a ready line, a ready line, or a malformed one.
Handshake ParseHandshake(std::string_view line);

// Reads a process's output on a task of owner: lines until the ready line
// (each at most 64 KiB), then the rest, dropped, until the output ends, Stop
// is called or owner closes. A closed owner starts no task: the handshake
// fails at once.
class OutputReader : public std::enable_shared_from_this<OutputReader> {
 public:
  // errors (null: dropped) outlives the reader.
  static std::shared_ptr<OutputReader> Start(base::Threads& owner, platform::File output, std::string pluginID,
                                             const domain::plugin::ErrorReport* errors);
  OutputReader(platform::File output, std::string pluginID, const domain::plugin::ErrorReport* errors);
  ~OutputReader();
  // The ready line's port and listeners, or why there is none; the context
  // ending first is a handshake timeout.
  base::Result<Handshake> Wait(const base::Context& ctx);
  // Ends the task and waits for it.
  void Stop();
  // Fired once the task has ended.
  const base::Signal& Done() const { return done_; }

 private:
  void Run();
  void RequestStop();
  // Closes the output and fires Done.
  void End();
  bool ReadChunk(std::string& into, base::Error& err, bool& eof);

  platform::File output_;
  std::string pluginID_;
  const domain::plugin::ErrorReport* errors_;
  int stopFd_ = -1;
  base::BoundedQueue<Handshake> result_{1};
  base::Signal done_;
};

// How long a started plugin has to answer the handshake's ping.
inline constexpr std::chrono::nanoseconds kPingTimeout = std::chrono::seconds(3);

// The ping and protocol check of a started plugin.
base::Result<void> CheckPluginProtocol(const base::Context& ctx, std::shared_ptr<transport::HttpClient> http,
                                       const Endpoint& endpoint, const Manifest& manifest,
                                       std::chrono::nanoseconds pingTimeout = kPingTimeout);

// Starts a plugin's process for activation.
class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  virtual base::Result<Endpoint> Start(const base::Context& ctx, const std::shared_ptr<Supervisor>& sup,
                                       const Launch& launch) = 0;
};

// Provides a plugin's dependencies before it is used.
class Provisioning {
 public:
  virtual ~Provisioning() = default;
  // Provisions the requirements in order.
  virtual base::Result<void> EnsureProvisioned(const base::Context& ctx,
                                               const std::vector<DependencyRequirement>& reqs) = 0;
};

// The standard inputs held for running processes, which a stop closes.
class Stdins {
 public:
  virtual ~Stdins() = default;
  virtual void CloseStdin(const std::string& pluginID, int pid) = 0;
  virtual base::Error CloseAllStdins() = 0;
};

class Processes final : public ProcessStarter, public Stdins {
 public:
  // errors (null: dropped) outlives the processes.
  Processes(std::shared_ptr<supervision::Supervisors> sups, base::Clock* clock,
            const domain::plugin::ErrorReport* errors, LaunchServices* services, storage::Storage* storage,
            process::Starter* starter, std::function<int()> getNice);

  base::Result<Endpoint> Start(const base::Context& ctx, const std::shared_ptr<Supervisor>& sup,
                               const Launch& launch) override;

  void HoldStdin(const std::string& pluginID, int pid, platform::File stdinWriter);
  void CloseStdin(const std::string& pluginID, int pid) override;
  base::Error CloseAllStdins() override;
  size_t CountStdins() const;

  // launcher (null: the usual launch) outlives the processes.
  void SetLauncher(ProcessLauncher* launcher);
  void SetActivationPolicy(std::chrono::nanoseconds timeout);
  // The ping's bound; tests of plugins on an interpreter that warms up slowly
  // give a busy machine longer.
  void SetPingTimeout(std::chrono::nanoseconds timeout);
  void SetProcessLimits(uint64_t cpuLimitSeconds);

  // The launch variables: the plugin's own, storage, then dependency ones.
  base::Result<std::vector<std::string>> GetLaunchVars(const base::Context& ctx, const std::string& pluginID,
                                                       const std::vector<DependencyRequirement>& reqs, int port,
                                                       const std::string& vaultPath, const std::string& token);

  // How many output readers run (tests check none is left behind).
  static int RunningReaders();

 private:
  base::Result<Endpoint> StartProcess(const base::Context& ctx, const std::shared_ptr<Supervisor>& sup,
                                      const Launch& launch);
  base::Result<Endpoint> StartBuiltIn(const base::Context& ctx, const std::shared_ptr<Supervisor>& sup,
                                      const Launch& launch);
  base::Result<Launched> DefaultLaunch(const base::Context& ctx, const Launch& launch, int port,
                                       const std::string& token);
  base::Result<std::vector<std::string>> GetDependencyVars(const base::Context& ctx,
                                                          const std::vector<DependencyRequirement>& reqs);
  std::vector<std::string> GetEnvironmentVars(const base::Context& ctx, const std::string& pluginID,
                                              const std::string& vaultPath, int port, const std::string& token,
                                              const std::vector<std::string>& dependencyVars);
  std::chrono::nanoseconds PingTimeout() const;
  void CleanUp(const std::shared_ptr<platform::Process>& process, const std::shared_ptr<OutputReader>& reader,
               const std::string& pluginID);
  void Report(const base::Error& err) const {
    if (errors_ != nullptr) errors_->Report(err);
  }

  std::shared_ptr<supervision::Supervisors> sups_;
  base::Clock* clock_;
  const domain::plugin::ErrorReport* errors_;
  LaunchServices* services_;
  storage::Storage* storage_;
  process::Starter* starter_;
  std::function<int()> getNice_;

  mutable std::shared_mutex mu_;
  ProcessLauncher* launcher_ = nullptr;
  uint64_t cpuLimitSeconds_ = 0;
  std::chrono::nanoseconds timeout_ = std::chrono::seconds(30);
  std::chrono::nanoseconds pingTimeout_ = kPingTimeout;

  // The held standard inputs; shared with the exit hooks of attached
  // processes, which may run after a start has returned.
  struct StdinTable {
    std::mutex mu;
    std::map<std::pair<std::string, int>, platform::File> files;
    const domain::plugin::ErrorReport* errors = nullptr;
    void Hold(const std::string& pluginID, int pid, platform::File writer);
    // Closes outside the lock.
    void Close(const std::string& pluginID, int pid);
  };
  std::shared_ptr<StdinTable> stdins_;
  // The output readers; last, so they stop before what they report to goes.
  base::Threads readers_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
