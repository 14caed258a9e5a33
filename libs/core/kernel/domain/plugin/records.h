// The small records the plugin host passes between its parts: who holds a
// plugin process (Holder), who calls (Caller), the holders of one process
// (Leases), why a plugin cannot serve (UnavailableError), where a running
// plugin is reached (Endpoint), and the shared error sink and failure hooks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "base/topic.h"
#include "core/kernel/domain/plugin/failure.h"

namespace quorl::core::kernel::domain::plugin {

// Who keeps a plugin process alive; equal when all four fields are.
struct Holder {
  std::string Who;           // "Search", "Settings", ...; "Quorl" by default
  std::string PluginID;      // the asking plugin, if any
  std::string ConnectionID;  // the model connection, if any
  std::string Why;           // "handle event onIndexChanged", ...

  friend bool operator==(const Holder&, const Holder&) = default;
};

// Who is calling, carried in the call context.
struct Caller {
  std::string Who;
  std::string PluginID;
  std::string ConnectionID;

  bool IsSet() const { return !Who.empty() || !PluginID.empty() || !ConnectionID.empty(); }
  friend bool operator==(const Caller&, const Caller&) = default;
};

base::Context WithCaller(const base::Context& ctx, Caller caller);
base::Context WithPurpose(const base::Context& ctx, std::string purpose);
// A plugin's front-end calling from its own origin, whose caller is that
// plugin: the services answer it only for its own plugin (its settings, its
// health, its connection rows), and rows only for these operations. The
// window's handler sets it with the caller; the app's own surfaces have none.
struct FrontendReach {
  std::vector<std::string> operations;
};
base::Context WithFrontendReach(const base::Context& ctx, FrontendReach reach);
std::optional<FrontendReach> GetFrontendReach(const base::Context& ctx);
// The plugin whose front-end calls from its own origin; none for any other
// caller.
std::optional<std::string> GetFrontendPlugin(const base::Context& ctx);
// The context's caller and whether it is set.
std::pair<Caller, bool> GetCaller(const base::Context& ctx);
// The context's caller as one text that tells every two callers apart
// (each part with its length); empty without a caller.
std::string CallerKey(const base::Context& ctx);
// Marks the request as asked by the plugin, unless a caller other than the
// window's own is there already: the part that called first keeps its name.
base::Context WithAskingPlugin(const base::Context& ctx, std::string pluginID);
// The holder for a hold taken on behalf of this request.
Holder GetHolder(const base::Context& ctx, std::string_view purpose);
// "/quorl.v1.NoteService/WriteNote" -> "write note".
std::string GetCallTitle(std::string_view path);

// Whether a hold counts as use: a question does not.
enum class LeaseKind : int { kUse = 0, kQuestion = 1, kOwn = 2 };

struct Lease {
  LeaseKind Kind = LeaseKind::kUse;
  plugin::Holder Holder;

  bool CountsAsUse() const { return Kind != LeaseKind::kQuestion; }
  friend bool operator==(const Lease&, const Lease&) = default;
};

// The states of a plugin's process.
enum class ProcessState : int { kDormant = 0, kActivating, kActive, kIdle, kDeactivating };
std::string_view ProcessStateName(ProcessState state);

struct LeaseState {
  std::vector<Holder> Holders;
  Holder StartedBy;
  base::Time LastUseTime;
  bool IsUsed = false;
};

// The holders of one plugin process. Not locked: its owner guards it.
class Leases {
 public:
  void Begin(const Holder& holder) { startedBy_ = holder; }
  void Start(base::Time now);
  void StartHeld(const Holder& holder, bool countsAsUse, base::Time now);
  void Add(const Holder& holder, bool countsAsUse, base::Time now);
  // Removes the first equal holder; true when that emptied the list.
  bool Remove(const Holder& holder, bool countsAsUse, base::Time now);
  void Clear() { holders_.clear(); }
  size_t Count() const { return holders_.size(); }
  bool IsDueToStop(std::chrono::nanoseconds idleLimit, base::Time now) const;
  LeaseState GetState() const;

 private:
  std::vector<Holder> holders_;
  Holder startedBy_;
  base::Time lastUseTime_;
  bool isUsed_ = false;
};

enum class UnavailableReason : int {
  kNotInstalled = 1,
  kDisabled = 2,
  kStartFailed = 3,
  kNoBackend = 4,
};

// "unavailable": every UnavailableError matches it.
const base::Error& ErrUnavailable();

// A capability or plugin that cannot serve.
class UnavailableError final : public base::ErrorNode {
 public:
  UnavailableError(std::string capability, std::string pluginID, UnavailableReason reason, base::Error err = {})
      : Capability(std::move(capability)), PluginID(std::move(pluginID)), Reason(reason), Err(std::move(err)) {}
  std::string Message() const override;
  std::vector<base::Error> Unwrap() const override;

  std::string Capability;
  std::string PluginID;
  UnavailableReason Reason;
  base::Error Err;
};

// A plugin command that failed with a code of no meaning of its own.
class CommandFailedError final : public base::ErrorNode {
 public:
  explicit CommandFailedError(std::string message) : Msg(std::move(message)) {}
  std::string Message() const override { return Msg; }
  std::string Msg;
};

// "invalid focus target".
const base::Error& ErrInvalidFocusTarget();
// Marks err as a bad focus target: it matches both err and the sentinel.
base::Error InvalidFocus(const base::Error& err);
// "no open tab has that id: file does not exist", matching base::ErrNotExist.
const base::Error& ErrNoOpenTab();

// "timeout waiting for plugin handshake".
const base::Error& ErrHandshakeTimeout();
// "unsupported plugin protocol".
const base::Error& ErrUnsupportedProtocol();

// How the host reaches a running plugin; the zero value is no address.
struct Endpoint {
  std::string Host;  // "127.0.0.1", or "inprocess"
  int Port = 0;
  std::string Token;  // 64 hexadecimal digits

  // "127.0.0.1:5123", or the host alone without a port.
  std::string GetAddress() const;
  bool HasAddress() const { return !Host.empty() || Port != 0; }
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// Where errors go that no caller waits for.
class ErrorReport {
 public:
  virtual ~ErrorReport() = default;
  virtual void Report(const base::Error& err) const = 0;
};

// The one place background errors of the plugin host go to.
class Sink final : public ErrorReport {
 public:
  using Handler = std::function<void(const base::Error&)>;
  void Set(Handler handler);
  // Calls the handler outside the lock; without one the error is dropped.
  void Report(const base::Error& err) const override;
  // A function that reports here; the sink must outlive it.
  std::function<void(const base::Error&)> Reporter() const {
    return [this](const base::Error& err) { Report(err); };
  }

 private:
  mutable std::shared_mutex mu_;
  Handler handler_;
};

// What failure records announce: a plugin's failure, or the clearing of a
// plugin's failure. Each watcher hears every announcement made while its
// listening lives, on the announcing thread.
class Events {
 public:
  base::Listening WatchFailures(std::function<void(Failure)> fn) const;
  base::Listening WatchCleared(std::function<void(std::string plugin_id)> fn) const;
  void ReportFailure(const Failure& failure) const;
  void ReportCleared(const std::string& pluginID) const;

 private:
  // Room for many: a watcher hears each announcement before its announcer
  // goes on, unless several announce at once.
  base::Topic<Failure> failures_{{.capacity = 1024}};
  base::Topic<std::string> cleared_{{.capacity = 1024}};
};

}  // namespace quorl::core::kernel::domain::plugin
