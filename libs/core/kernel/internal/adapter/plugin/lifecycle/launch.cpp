/*
 * Starts a plugin's backend and hands back the endpoint to reach it. An outside plugin is spawned,
 * given its token on standard input, and watched by an OutputReader until its ready line names a
 * port; a built-in one is served inside the host. Both then get a client registered under the
 * token, answer a ping that checks the protocol, and are attached to the supervisor. Until the
 * attachment succeeds the start owns what it made, and the failing step takes it down again. Write
 * ends of standard input stay in a shared table until the process exits or is cleaned up.
 */
#include "core/kernel/internal/adapter/plugin/lifecycle/launch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/format.h"
#include "base/random.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/services.h"
#include "platform/syserror.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::core::kernel::internal::adapter::plugin::lifecycle {

namespace connect = shared::protocol::connect;
namespace v1 = ::quorl::v1;
namespace q1c = ::quorl::v1::quorlv1connect;
using domain::plugin::ErrHandshakeTimeout;
using domain::plugin::ErrUnsupportedProtocol;

namespace {

// Bounds what is kept of one line while the ready line is still awaited.
constexpr size_t kMaxLine = 64 * 1024;
// The protocol number a plugin must both declare and report to run on this host.
constexpr int64_t kHostProtocol = 1;

// Counts readers across the whole program: Start raises it and End lowers it, also when the task
// could not be started.
std::atomic<int> runningReaders{0};

// Accepts plain decimal digits with a value from 1 to INT_MAX; a sign, a space or an empty text
// gives nullopt. Ten digits at most keep the sum within int64_t: "9999999999" is computed without
// overflow and then refused as larger than INT_MAX.
std::optional<int> PositiveInt(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value <= 0 || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

base::Result<std::string> GenerateAuthToken() {
  auto token = base::SecureRandomHex(32);
  if (!token) return base::Fail(base::Errorf("read random bytes: %w", token.error()));
  return token;
}

QUORL_DEFINE_ERROR(ErrMalformedListener, kInvalidArgument, "malformed listener token in the ready line")

QUORL_DEFINE_ERROR(ErrListenerNotReported, kInvalidArgument, "the ready line does not report the listener")

QUORL_DEFINE_ERROR(ErrMissingHandshake, kInvalidArgument, "invalid or missing handshake from plugin process")

Handshake ParseHandshake(std::string_view line) {
  while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
  // An empty result, neither found nor an error, tells the reader that this is an ordinary line
  // and to go on to the next.
  if (!line.starts_with("QUORL_READY")) return {};
  Handshake h;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    size_t end = i;
    while (end < line.size() && !IsSpace(line[end])) ++end;
    const std::string_view field = line.substr(i, end - i);
    i = end;
    if (field.empty()) continue;
    if (field.starts_with("listener.")) {
      // Skips the nine characters of "listener.". For "listener.web=8081" the rest is "web=8081",
      // eq is 3, the name is "web" and the port 8081.
      const std::string_view rest = field.substr(9);
      const size_t eq = rest.find('=');
      const std::string name(rest.substr(0, eq));
      base::Error why;
      std::optional<int> port;
      // Checked before the port, so a repeated name is refused even when both ports are valid.
      if (name.empty() || h.listeners.contains(name)) {
        why = base::NewError("no listener name or a name given twice");
      } else if (eq == std::string_view::npos || !(port = PositiveInt(rest.substr(eq + 1)))) {
        why = base::NewError("no positive integer port");
      }
      // One bad listener field fails the whole line, and the listeners read so far are dropped
      // with it.
      if (why) return Handshake{0, {}, true, base::Errorf("%w: %q: %w", ErrMalformedListener(), field, why)};
      h.listeners[name] = *port;
    } else if (field.starts_with("port=") && h.port == 0) {
      // A port that does not parse is passed over, and the first valid one wins: "port=x port=4100
      // port=4200" gives 4100.
      if (auto port = PositiveInt(field.substr(5))) h.port = *port;
    }
  }
  // Listeners alone do not make a handshake; without a valid port the line counts as not found.
  h.found = h.port > 0;
  return h;
}

std::shared_ptr<OutputReader> OutputReader::Start(base::Threads& owner, platform::File output, std::string pluginID,
                                                  const domain::plugin::ErrorReport* errors) {
  // Shared ownership lets the task keep the reader alive even if the starter lets go of it first.
  auto reader = std::make_shared<OutputReader>(std::move(output), std::move(pluginID), errors);
  // Counted before the task is handed over, since End may run on the other thread at any moment
  // after that.
  ++runningReaders;
  const bool started = owner.Go([reader](const base::Context& closing) {
    // When the owner closes, the callback wakes Run out of its poll. It holds the reader weakly,
    // so the registration does not prolong the reader's life.
    auto stop = closing.OnDone([weak = std::weak_ptr<OutputReader>(reader)] {
      if (auto self = weak.lock()) self->RequestStop();
    });
    reader->Run();
  });
  // Run will not happen, so the outcome is delivered and the reader ended here; otherwise Wait
  // would sit until its context ends and Stop would never return.
  if (!started) {
    (void)reader->result_.TryPush(
        Handshake{0, {}, false, base::Errorf("scan handshake: %w", base::NewError("the plugin host is closing"))});
    reader->End();
  }
  return reader;
}

OutputReader::OutputReader(platform::File output, std::string pluginID, const domain::plugin::ErrorReport* errors)
    : output_(std::move(output)), pluginID_(std::move(pluginID)), errors_(errors),
      stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

OutputReader::~OutputReader() {
  if (stopFd_ >= 0) ::close(stopFd_);
}

// Works in two phases: it first collects lines until a handshake or an error can be delivered,
// then keeps reading only to empty the pipe. It leaves the loop on a stop request, a read or poll
// error, or the end of the output, and each way out goes through End.
void OutputReader::Run() {
  std::string line;
  bool delivered = false;
  // The first outcome is the one that counts; later calls do nothing.
  auto deliver = [&](Handshake h) {
    if (!delivered) (void)result_.TryPush(std::move(h));
    delivered = true;
  };
  char buffer[16384];
  for (;;) {
    pollfd fds[2] = {{output_.fd(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    const int ready = ::poll(fds, stopFd_ >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      // A signal interrupted the wait; nothing was read, so the poll is simply repeated.
      if (errno == EINTR) continue;
      const base::Error err = platform::MakeSysError("poll", "stdout", errno);
      // Before the handshake the error belongs to whoever is in Wait. Afterwards nobody waits for
      // a result, so it goes to the error report.
      if (!delivered) deliver(Handshake{0, {}, false, base::Errorf("scan handshake: %w", err)});
      else if (errors_ != nullptr) errors_->Report(base::Errorf("read output of plugin %s: %w", pluginID_, err));
      break;
    }
    // Looked at before the output, so a plugin that keeps writing cannot hold up a stop.
    if (fds[1].revents != 0) break;  // stopped
    auto n = output_.Read(buffer, sizeof buffer);
    if (!n) {
      if (!delivered) deliver(Handshake{0, {}, false, base::Errorf("scan handshake: %w", n.error())});
      else if (errors_ != nullptr) errors_->Report(base::Errorf("read output of plugin %s: %w", pluginID_, n.error()));
      break;
    }
    // Zero bytes mean the end of the output. Before the handshake that is a failure; afterwards
    // deliver ignores it, since the plugin merely closed its output.
    if (*n == 0) {
      deliver(Handshake{0, {}, false, ErrMissingHandshake()});
      break;
    }
    // Reading goes on after the handshake because a plugin would block on writing once the pipe is
    // full.
    if (delivered) continue;  // drained and dropped
    std::string_view chunk(buffer, *n);
    // One read may carry several lines or just part of one. Complete lines are tried in turn, and
    // an unfinished tail waits in line for the next read.
    while (!delivered) {
      const size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        line.append(chunk);
        break;
      }
      line.append(chunk.substr(0, nl));
      chunk.remove_prefix(nl + 1);
      if (line.size() > kMaxLine) break;
      // Accepts lines ended by a carriage return and a newline.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Handshake h = ParseHandshake(line);
      line.clear();
      // Lines that are neither a handshake nor an error are skipped, so a plugin may print other
      // text before its ready line.
      if (h.found || h.err) deliver(std::move(h));
    }
    // Covers finished and unfinished lines alike: 65536 bytes still pass and 65537 fail, so output
    // without a newline cannot grow the buffer without end.
    if (!delivered && line.size() > kMaxLine) {
      deliver(Handshake{0, {}, false, base::Errorf("scan handshake: %w", base::NewError("token too long"))});
    }
    if (delivered) line = std::string();  // nothing more is kept
  }
  End();
}

// done_ fires last, so when Stop returns the output is closed and the reader is no longer counted.
void OutputReader::End() {
  if (auto closed = output_.Close(); !closed && errors_ != nullptr) {
    errors_->Report(base::Errorf("close %s: %w", "stdout of plugin " + pluginID_, closed.error()));
  }
  --runningReaders;
  done_.Fire();
}

// Whatever ends the context while waiting, a cancelled caller included, is wrapped as a handshake
// timeout with the context's own error inside. The result is taken out of the queue and only one
// is ever put in, so this is meant to be called once per reader.
base::Result<Handshake> OutputReader::Wait(const base::Context& ctx) {
  auto got = result_.Pop(ctx);
  if (!got) return base::Fail(base::Errorf("%w: %w", ErrHandshakeTimeout(), ctx.Err()));
  if (got->err) return base::Fail(got->err);
  return std::move(*got);
}

void OutputReader::RequestStop() {
  // An eventfd takes writes of exactly eight bytes. Run does not read the value back, so the
  // descriptor stays readable and repeated requests change nothing.
  const uint64_t one = 1;
  (void)!::write(stopFd_, &one, sizeof one);
}

// Waits without a limit for End, so it must not be called from the reader's own task, which would
// then wait for itself.
void OutputReader::Stop() {
  RequestStop();
  (void)done_.Wait(base::Context::Background());  // a background context never ends
}

int Processes::RunningReaders() { return runningReaders.load(); }

// Pings the plugin and compares three numbers: the one it reports, the one its manifest declares,
// and the host's. The first two must agree before the host's is looked at. With 2 declared and 1
// reported, the mismatch with the manifest is named; with 2 for both, the host's 1 is.
base::Result<void> CheckPluginProtocol(const base::Context& ctx, std::shared_ptr<transport::HttpClient> http,
                                       const Endpoint& endpoint, const Manifest& manifest,
                                       std::chrono::nanoseconds pingTimeout) {
  auto client = q1c::NewPluginLifecycleServiceClient(std::move(http), transport::GetBaseURL(endpoint),
                                                     {connect::WithInterceptors({transport::AuthInterceptor(endpoint.Token)})});
  auto [call, cancel] = base::WithTimeout(ctx, pingTimeout);
  auto response = client->Ping(call, connect::Request<v1::PingRequest>());
  cancel();
  if (!response) return base::Fail(base::Errorf("ping plugin %s: %w", manifest.ID, response.error()));
  const int64_t protocol = response->msg().protocol();
  const int64_t declared = manifest.GetProtocol();
  if (protocol != declared) {
    return base::Fail(base::Errorf("%w: plugin %s uses protocol %d, its manifest declares %d", ErrUnsupportedProtocol(),
                                   manifest.ID, protocol, declared));
  }
  if (declared != kHostProtocol) {
    return base::Fail(base::Errorf("%w: plugin %s uses protocol %d, this host uses %d", ErrUnsupportedProtocol(),
                                   manifest.ID, protocol, kHostProtocol));
  }
  return base::Ok();
}

Processes::Processes(std::shared_ptr<supervision::Supervisors> sups, base::Clock* clock,
                     const domain::plugin::ErrorReport* errors, LaunchServices* services,
                     storage::Storage* storage, process::Starter* starter, std::function<int()> getNice)
    : sups_(std::move(sups)), clock_(clock), errors_(errors), services_(services), storage_(storage),
      starter_(starter), getNice_(std::move(getNice)), stdins_(std::make_shared<StdinTable>()) {
  // The table carries its own pointer to the error report because exit callbacks use the table
  // without going through this object.
  stdins_->errors = errors_;
}

void Processes::SetLauncher(ProcessLauncher* launcher) {
  std::unique_lock lock(mu_);
  launcher_ = launcher;
}

void Processes::SetActivationPolicy(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mu_);
  timeout_ = timeout;
}

void Processes::SetPingTimeout(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mu_);
  pingTimeout_ = timeout;
}

std::chrono::nanoseconds Processes::PingTimeout() const {
  std::shared_lock lock(mu_);
  return pingTimeout_;
}

void Processes::SetProcessLimits(uint64_t cpuLimitSeconds) {
  std::unique_lock lock(mu_);
  cpuLimitSeconds_ = cpuLimitSeconds;
}

void Processes::StdinTable::Hold(const std::string& pluginID, int pid, platform::File writer) {
  std::lock_guard lock(mu);
  // The key includes the pid, so a late exit of an old process cannot close the standard input of
  // its successor under the same plugin id.
  files[{pluginID, pid}] = std::move(writer);
}

void Processes::StdinTable::Close(const std::string& pluginID, int pid) {
  platform::File file;
  {
    // The file is moved out under the lock and closed after it, so a slow close does not hold up
    // other plugins. A missing entry is normal: exit callback and clean-up may both get here, and
    // the second finds nothing.
    std::lock_guard lock(mu);
    auto it = files.find({pluginID, pid});
    if (it == files.end()) return;
    file = std::move(it->second);
    files.erase(it);
  }
  if (auto closed = file.Close(); !closed && errors != nullptr) {
    errors->Report(base::Errorf("close %s: %w", "stdin of plugin " + pluginID, closed.error()));
  }
}

void Processes::HoldStdin(const std::string& pluginID, int pid, platform::File writer) {
  stdins_->Hold(pluginID, pid, std::move(writer));
}

void Processes::CloseStdin(const std::string& pluginID, int pid) { stdins_->Close(pluginID, pid); }

base::Error Processes::CloseAllStdins() {
  std::map<std::pair<std::string, int>, platform::File> all;
  {
    std::lock_guard lock(stdins_->mu);
    // Takes the whole table in one step; a Close that comes later finds no entry and does nothing,
    // so no file is closed twice.
    all.swap(stdins_->files);
  }
  std::vector<base::Error> errors;
  // One failed close does not stop the others; the errors are gathered and returned together.
  for (auto& [key, file] : all) {
    if (auto closed = file.Close(); !closed) {
      errors.push_back(base::Errorf("close stdin of plugin %s: %w", key.first, closed.error()));
    }
  }
  return base::Join(std::move(errors));
}

size_t Processes::CountStdins() const {
  std::lock_guard lock(stdins_->mu);
  return stdins_->files.size();
}

base::Result<Endpoint> Processes::Start(const base::Context& ctx, const std::shared_ptr<Supervisor>& sup,
                                        const Launch& launch) {
  bool hasLauncher;
  {
    std::shared_lock lock(mu_);
    hasLauncher = launcher_ != nullptr;
  }
  // A launcher that has been set takes over built-in plugins too; without one they are served
  // inside the host.
  if (hasLauncher || !launch.BuiltIn) return StartProcess(ctx, sup, launch);
  return StartBuiltIn(ctx, sup, launch);
}

// Takes down a process that did not become active. It is killed and then waited for, so that it is
// reaped; an already finished process is no error. Other failures are reported and the remaining
// steps still run.
void Processes::CleanUp(const std::shared_ptr<platform::Process>& process, const std::shared_ptr<OutputReader>& reader,
                        const std::string& pluginID) {
  if (auto killed = process->Kill(); !killed && !base::Is(killed.error(), platform::ErrProcessDone())) {
    Report(base::Errorf("kill plugin %s: %w", pluginID, killed.error()));
  }
  if (auto waited = process->Wait(base::Context::Background());
      !waited && !base::Is(waited.error(), platform::ErrProcessDone())) {
    Report(base::Errorf("wait for plugin %s: %w", pluginID, waited.error()));
  }
  // Stop wakes the reader directly instead of waiting for the end of the output, which a surviving
  // child holding the pipe could delay.
  if (reader) reader->Stop();
  CloseStdin(pluginID, process->Pid());
}

// Launches the process, waits for its ready line, checks the protocol and attaches it. Each step
// that fails undoes the ones before it.
base::Result<Endpoint> Processes::StartProcess(const base::Context& ctx, const std::shared_ptr<Supervisor>& sup,
                                               const Launch& launch) {
  const std::string& id = launch.Plugin.Manifest.ID;
  auto token = GenerateAuthToken();
  if (!token) return base::Fail(base::Errorf("generate token: %w", token.error()));
  if (token->empty()) return base::Fail(base::NewError("empty auth token"));

  ProcessLauncher* launcher = nullptr;
  std::chrono::nanoseconds timeout;
  {
    // The settings are copied out so that the lock is not held during the launch and the
    // handshake, which can take long; a change made meanwhile applies to the next start.
    std::shared_lock lock(mu_);
    launcher = launcher_;
    timeout = timeout_;
  }
  auto launched =
      launcher != nullptr ? launcher->LaunchProcess(ctx, launch.Plugin, 0, *token) : DefaultLaunch(ctx, launch, 0, *token);
  if (!launched) return base::Fail(base::Errorf("launch plugin %s: %w", id, launched.error()));
  std::shared_ptr<platform::Process> process = launched->process;
  auto reader = OutputReader::Start(readers_, std::move(launched->stdout_reader), id, errors_);

  base::Result<Handshake> handshake;
  {
    // A timeout of zero or less sets no limit of its own, and the wait then ends with the caller's
    // context.
    auto [waitCtx, cancel] = timeout > std::chrono::nanoseconds::zero() ? base::WithTimeout(ctx, timeout)
                                                                        : base::WithCancel(ctx);
    handshake = reader->Wait(waitCtx);
    cancel();
  }
  if (handshake) {
    // Each listener in the manifest must have a port in the ready line. Extra names in that line
    // are accepted.
    for (const auto& listener : launch.Plugin.Manifest.Contributes.Listeners) {
      if (!handshake->listeners.contains(listener.Name)) {
        handshake = base::Fail(base::Errorf("listener %s: %w", listener.Name, ErrListenerNotReported()));
        break;
      }
    }
  }
  if (!handshake) {
    CleanUp(process, reader, id);
    return base::Fail(base::Errorf("handshake plugin %s: %w", id, handshake.error()));
  }

  const Endpoint endpoint{"127.0.0.1", handshake->port, *token};
  // Registered before the check because the ping already goes through this client. Both failure
  // paths below remove it again, so the token of a failed start leads nowhere.
  sups_->Clients().Add(*token, transport::NewProcessClient());
  auto http = sups_->Clients().Get(endpoint);
  if (auto checked = CheckPluginProtocol(ctx, http, endpoint, launch.Plugin.Manifest, PingTimeout()); !checked) {
    sups_->Clients().Remove(*token);
    CleanUp(process, reader, id);
    return base::Fail(checked.error());
  }

  supervision::ProcessAttachment attachment;
  attachment.PluginID = id;
  attachment.Sup = sup;
  attachment.Process = process;
  attachment.Endpoint = endpoint;
  attachment.Listeners = handshake->listeners;
  attachment.Now = clock_->Now();
  // Captures the shared table and plain values, not this object, so the callback stays valid even
  // if it runs after Processes is gone.
  attachment.OnExit = [stdins = stdins_, id, pid = process->Pid()] { stdins->Close(id, pid); };
  attachment.Lease = launch.Lease;
  attachment.AwaitsConfigure = launch.AwaitsConfigure;
  // Until this succeeds the process still belongs to this call, so a refused attachment must
  // remove the client and kill the process here.
  if (auto attached = sups_->AttachProcess(ctx, std::move(attachment)); !attached) {
    sups_->Clients().Remove(*token);
    CleanUp(process, reader, id);
    return base::Fail(attached.error());
  }
  return endpoint;
}

// The launch used when no launcher is set. Everything that can be refused without a process is
// checked first, so those failures leave nothing to clean up.
base::Result<Launched> Processes::DefaultLaunch(const base::Context& ctx, const Launch& launch, int port,
                                                const std::string& token) {
  const Manifest& manifest = launch.Plugin.Manifest;
  const std::string& dir = launch.Plugin.Dir;
  if (manifest.Backend.Entrypoint.empty()) return base::Fail(base::NewError("plugin entrypoint is empty"));
  // The entry point runs as written: no suffix is added on this platform.
  auto program = process::ValidateExecutablePath(dir, manifest.Backend.Entrypoint);
  if (!program) return base::Fail(base::Errorf("validate plugin binary: %w", program.error()));
  auto workDir = process::ValidateWorkingDirectory(dir, dir, launch.VaultPath);
  if (!workDir) return base::Fail(base::Errorf("validate plugin working directory: %w", workDir.error()));
  process::Command command = process::NewCommand(*program, port);
  command.dir = *workDir;
  // The caller wraps this failure with the plugin id already.
  QUORL_ASSIGN_OR_RETURN(auto deps, GetDependencyVars(ctx, launch.Requirements));
  // The token goes on standard input alone.
  const auto vars = process::WithoutToken(GetEnvironmentVars(ctx, manifest.ID, launch.VaultPath, port, token, deps));
  command.env = process::SanitizeEnvironment(process::CurrentEnvironment(), vars,
                                             ::quorl::plugin::catalog::manifest::GetDependencyEnvironment(manifest));

  // Used when no starter was given; it is needed just for this one call.
  process::Starter fallback;
  auto spawned = (starter_ != nullptr ? starter_ : &fallback)->Start(command);
  if (!spawned) return base::Fail(base::Errorf("start %s: %w", *program, spawned.error()));
  const int pid = spawned->process->Pid();
  // Priority, like the processor time limit further down, is not essential: a failure is reported
  // and the start goes on.
  if (getNice_) {
    if (auto niced = process::SetNice(pid, getNice_()); !niced) {
      Report(base::Errorf("set priority of %s: %w", manifest.ID, niced.error()));
    }
  }
  // Without its token the plugin is of no use. The caller gets just an error and no process
  // handle, so the process is killed and reaped here and both pipe ends are closed.
  if (auto written = spawned->stdin_writer.WriteAll(token + "\n"); !written) {
    (void)spawned->process->Kill();
    (void)spawned->process->Wait(base::Context::Background());
    return base::Fail(base::Join({base::Errorf("write token: %w", written.error()),
                                  base::ErrorOf(spawned->stdin_writer.Close()),
                                  base::ErrorOf(spawned->stdout_reader.Close())}));
  }
  uint64_t cpuLimit;
  {
    std::shared_lock lock(mu_);
    cpuLimit = cpuLimitSeconds_;
  }
  if (auto limited = platform::SetCPULimit(pid, cpuLimit); !limited) {
    Report(base::Errorf("limit the processor time of %s: %w", manifest.ID, limited.error()));
  }
  // The writer moves into the table and stays open, because dropping it would give the plugin an
  // end of input while it runs. The pid from the spawn is the key under which it is closed later.
  HoldStdin(manifest.ID, pid, std::move(spawned->stdin_writer));
  return Launched{spawned->process, std::move(spawned->stdout_reader)};
}

// Takes the same two steps as DefaultLaunch, but names the plugin in the error and returns the
// list before any filtering.
base::Result<std::vector<std::string>> Processes::GetLaunchVars(const base::Context& ctx, const std::string& pluginID,
                                                                const std::vector<DependencyRequirement>& reqs,
                                                                int port, const std::string& vaultPath,
                                                                const std::string& token) {
  auto deps = GetDependencyVars(ctx, reqs);
  if (!deps) return base::Fail(base::Errorf("launch plugin %s: %w", pluginID, deps.error()));
  return GetEnvironmentVars(ctx, pluginID, vaultPath, port, token, *deps);
}

base::Result<std::vector<std::string>> Processes::GetDependencyVars(const base::Context& ctx,
                                                                    const std::vector<DependencyRequirement>& reqs) {
  if (services_ != nullptr) return services_->GetRuntimeVars(ctx, reqs);
  // Without services a plugin that requires nothing can still start; otherwise the first
  // requirement is named in the error.
  if (reqs.empty()) return std::vector<std::string>();
  return base::Fail(base::Errorf("%w: nothing provisions %s %s", ErrRuntimeUnavailable(), reqs.front().Kind,
                                 reqs.front().ID));
}

std::vector<std::string> Processes::GetEnvironmentVars(const base::Context& ctx, const std::string& pluginID,
                                                       const std::string& vaultPath, int port, const std::string& token,
                                                       const std::vector<std::string>& dependencyVars) {
  // Stays 0 when there are no services or the endpoint cannot be opened. Neither this nor missing
  // storage variables fails the start; the errors are only reported.
  int hostPort = 0;
  if (services_ != nullptr) {
    auto opened = services_->OpenHostEndpoint(ctx);
    if (opened) {
      hostPort = *opened;
    } else {
      Report(base::Errorf("open host endpoint for plugin %s: %w", pluginID, opened.error()));
    }
  }
  std::vector<std::string> storageVars;
  if (storage_ != nullptr) {
    auto vars = storage_->GetVars(pluginID);
    if (vars) {
      storageVars = std::move(*vars);
    } else {
      Report(vars.error());
    }
  }
  return process::GetPluginVars(pluginID, vaultPath, port, hostPort, token, dependencyVars, storageVars);
}

// Serves the plugin inside the host: there is no process, ready line or standard input, but the
// token, the protocol check and the attachment work as for a spawned one.
base::Result<Endpoint> Processes::StartBuiltIn(const base::Context& ctx, const std::shared_ptr<Supervisor>& sup,
                                               const Launch& launch) {
  const std::string& id = launch.Plugin.Manifest.ID;
  auto token = GenerateAuthToken();
  if (!token) return base::Fail(base::Errorf("generate token: %w", token.error()));
  std::vector<std::string> deps;
  if (services_ != nullptr) {
    auto got = services_->GetRuntimeVars(ctx, launch.Requirements);
    if (!got) return base::Fail(base::Errorf("launch plugin %s: %w", id, got.error()));
    deps = std::move(*got);
    for (const auto& entry : deps) {
      const size_t eq = entry.find('=');
      if (::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1) != 0) {
        return base::Fail(base::Errorf("launch plugin %s: %w", id, platform::MakeSysError("setenv", entry.substr(0, eq), errno)));
      }
    }
  }
  const auto vars = GetEnvironmentVars(ctx, id, launch.VaultPath, 0, *token, deps);
  const auto env = process::SanitizeEnvironment(process::CurrentEnvironment(), vars,
                                                ::quorl::plugin::catalog::manifest::GetDependencyEnvironment(launch.Plugin.Manifest));
  std::map<std::string, std::string> envMap;
  for (const auto& entry : env) {
    // Splits at the first equals sign, so "A=b=c" becomes the name "A" with the value "b=c".
    const size_t eq = entry.find('=');
    envMap[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  auto handler = launch.BuiltIn->Serve(envMap);
  if (!handler) return base::Fail(base::Errorf("launch plugin %s: %w", id, handler.error()));
  // There is no port to connect to; the token is what finds the in-process client.
  const Endpoint endpoint{"inprocess", 0, *token};
  sups_->Clients().Add(*token, transport::NewInProcessClient(*handler));
  auto http = sups_->Clients().Get(endpoint);
  // Ends a handler that was served but not activated. It uses the client fetched above, so it
  // still works after the token has been removed from the lookup.
  auto shutDown = [&] {
    auto client = q1c::NewPluginLifecycleServiceClient(http, transport::GetBaseURL(endpoint),
                                                       {connect::WithInterceptors({transport::AuthInterceptor(endpoint.Token)})});
    // The start may have failed because ctx ended, so the call drops that cancellation and has one
    // second of its own instead.
    auto [call, cancel] = base::WithTimeout(base::WithoutCancel(ctx), std::chrono::seconds(1));
    v1::ShutdownRequest request;
    request.set_timeout_seconds(1);
    auto done = client->Shutdown(call, connect::Request<v1::ShutdownRequest>(std::move(request)));
    cancel();
    // Only reported, so that the caller still gets the error that made the start fail.
    if (!done) Report(base::Errorf("shut down the handler of built-in plugin that was not activated: %w", done.error()));
  };
  if (auto checked = CheckPluginProtocol(ctx, http, endpoint, launch.Plugin.Manifest, PingTimeout()); !checked) {
    sups_->Clients().Remove(*token);
    shutDown();
    return base::Fail(checked.error());
  }
  // Attaching comes last, after the handler has answered the ping; if it is refused, the client is
  // removed and the handler shut down.
  if (auto attached = sups_->AttachInProcess(id, sup, endpoint.Host, endpoint.Port, endpoint.Token, launch.Lease,
                                             clock_->Now(), launch.AwaitsConfigure);
      !attached) {
    sups_->Clients().Remove(*token);
    shutDown();
    return base::Fail(attached.error());
  }
  return endpoint;
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::lifecycle
