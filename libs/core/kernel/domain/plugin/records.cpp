/*
 * Stores a request's caller, purpose and front-end reach in its context and reads them back, so
 * that a hold on a plugin process can name who took it. It also keeps the holder list that decides
 * when a process is due to stop, and builds the errors and announcements of the plugin host. The
 * context keys are private to this file, so these values are set and read through the functions
 * here. Leases takes the current time from its caller and does not lock, while Sink guards its own
 * handler.
 */
#include "core/kernel/domain/plugin/records.h"

#include <algorithm>
#include <any>
#include <mutex>

#include "base/format.h"

namespace quorl::core::kernel::domain::plugin {

namespace {

// Keys of the context values: the addresses are the identity.
const char kCallerKey = 0;
const char kPurposeKey = 0;
const char kReachKey = 0;

// Compares against ASCII letters alone, so the result does not depend on the locale and other
// bytes pass through unchanged.
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

char Lower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

base::Context WithCaller(const base::Context& ctx, Caller caller) {
  return base::WithValue(ctx, &kCallerKey, std::move(caller));
}

base::Context WithPurpose(const base::Context& ctx, std::string purpose) {
  return base::WithValue(ctx, &kPurposeKey, std::move(purpose));
}

base::Context WithFrontendReach(const base::Context& ctx, FrontendReach reach) {
  return base::WithValue(ctx, &kReachKey, std::move(reach));
}

std::optional<FrontendReach> GetFrontendReach(const base::Context& ctx) {
  const std::any* value = ctx.Value(&kReachKey);
  if (value == nullptr) return std::nullopt;
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, so a wrong
  // value reads as none.
  const auto* reach = std::any_cast<FrontendReach>(value);
  if (reach == nullptr) return std::nullopt;
  return *reach;
}

std::optional<std::string> GetFrontendPlugin(const base::Context& ctx) {
  // The reach is what marks a front-end's call: a caller with a PluginID but no reach still gives
  // nullopt.
  if (!GetFrontendReach(ctx)) return std::nullopt;
  auto [caller, set] = GetCaller(ctx);
  // Marked without a plugin: answered as a plugin no service knows.
  return set ? caller.PluginID : std::string();
}

std::pair<Caller, bool> GetCaller(const base::Context& ctx) {
  const std::any* value = ctx.Value(&kCallerKey);
  if (value == nullptr) return {Caller{}, false};
  const auto* caller = std::any_cast<Caller>(value);
  if (caller == nullptr || !caller->IsSet()) return {Caller{}, false};
  return {*caller, true};
}

std::string CallerKey(const base::Context& ctx) {
  auto [caller, set] = GetCaller(ctx);
  if (!set) return {};
  std::string key;
  // {"Search", "", "c1"} becomes "6:Search;0:;2:c1;". The lengths keep parts that themselves
  // contain ':' or ';' from running together.
  for (const std::string* part : {&caller.Who, &caller.PluginID, &caller.ConnectionID}) {
    key += std::to_string(part->size()) + ":" + *part + ";";
  }
  return key;
}

base::Context WithAskingPlugin(const base::Context& ctx, std::string pluginID) {
  auto [caller, set] = GetCaller(ctx);
  // All three fields must match for the window's caller to be replaced; one that also carries a
  // plugin or connection ID stays.
  if (set && !(caller == Caller{"Window", "", ""})) return ctx;
  return WithCaller(ctx, Caller{"", std::move(pluginID), ""});
}

Holder GetHolder(const base::Context& ctx, std::string_view purpose) {
  Holder holder{"Quorl", "", "", std::string(purpose)};
  if (auto [caller, set] = GetCaller(ctx); set) {
    // The three fields are taken together, so a caller with only a PluginID leaves Who empty
    // rather than "Quorl".
    holder.Who = caller.Who;
    holder.PluginID = caller.PluginID;
    holder.ConnectionID = caller.ConnectionID;
  }
  if (const std::any* value = ctx.Value(&kPurposeKey)) {
    // A purpose in the context wins over the argument, but an empty one does not.
    if (const auto* text = std::any_cast<std::string>(value); text != nullptr && !text->empty()) holder.Why = *text;
  }
  return holder;
}

std::string GetCallTitle(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are already gone, so what follows the last slash is a name and not an empty
  // piece.
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '_' || c == '-') {
      words.push_back(std::move(word));
      word.clear();
      continue;
    }
    // Splits only where a capital follows a character that is not one, so a run of capitals stays
    // together with the word after it.
    if (i > 0 && IsUpper(c) && !IsUpper(path[i - 1])) {
      words.push_back(std::move(word));
      word.clear();
    }
    word += Lower(c);
  }
  words.push_back(std::move(word));
  std::string title;
  for (const auto& w : words) {
    // Leading, trailing or doubled separators leave empty words, which would otherwise show up as
    // extra spaces.
    if (w.empty()) continue;
    if (!title.empty()) title += ' ';
    title += w;
  }
  return title;
}

std::string_view ProcessStateName(ProcessState state) {
  switch (state) {
    case ProcessState::kDormant:
      return "dormant";
    case ProcessState::kActivating:
      return "activating";
    case ProcessState::kActive:
      return "active";
    case ProcessState::kIdle:
      return "idle";
    case ProcessState::kDeactivating:
      return "deactivating";
  }
  // Reached only by a number outside the enum. With no default case, a compiler can warn when a
  // new state is not handled above.
  return "unknown";
}

// Restarts the idle clock but keeps the holders, unlike StartHeld, which replaces the whole list
// with one holder.
void Leases::Start(base::Time now) {
  lastUseTime_ = now;
  isUsed_ = false;
}

void Leases::StartHeld(const Holder& holder, bool countsAsUse, base::Time now) {
  holders_.assign(1, holder);
  lastUseTime_ = now;
  isUsed_ = countsAsUse;
}

void Leases::Add(const Holder& holder, bool countsAsUse, base::Time now) {
  holders_.push_back(holder);
  if (countsAsUse) {
    lastUseTime_ = now;
    isUsed_ = true;
  }
}

// False means either that the holder was not found, in which case nothing changes, or that others
// remain. Equal holders are separate holds, so each call releases just one.
bool Leases::Remove(const Holder& holder, bool countsAsUse, base::Time now) {
  auto it = std::find(holders_.begin(), holders_.end(), holder);
  if (it == holders_.end()) return false;
  holders_.erase(it);
  if (countsAsUse) lastUseTime_ = now;
  return holders_.empty();
}

// A held process is never due. One without holders that has not been used since its start is due
// at once, and only a used one waits out idleLimit, counted from its last use.
bool Leases::IsDueToStop(std::chrono::nanoseconds idleLimit, base::Time now) const {
  if (!holders_.empty()) return false;
  if (!isUsed_) return true;
  return now.Sub(lastUseTime_) >= idleLimit;
}

LeaseState Leases::GetState() const { return LeaseState{holders_, startedBy_, lastUseTime_, isUsed_}; }

QUORL_DEFINE_ERROR(ErrUnavailable, kUnavailable, "unavailable")

std::string UnavailableError::Message() const {
  // The plugin's ID is preferred; the capability is named only when no plugin is known.
  std::string text = PluginID.empty() ? "the plugin for " + Capability : "plugin " + PluginID;
  switch (Reason) {
    case UnavailableReason::kNotInstalled:
      text += " is not installed";
      break;
    case UnavailableReason::kDisabled:
      text += " is disabled";
      break;
    case UnavailableReason::kNoBackend:
      text += " has no backend";
      break;
    // Covers kStartFailed as well as any number outside the enum.
    default:
      text += " failed to start";
      break;
  }
  if (Err) text += ": " + Err.Message();
  return text;
}

std::vector<base::Error> UnavailableError::Unwrap() const {
  std::vector<base::Error> causes;
  if (Err) causes.push_back(Err);
  // The sentinel is added even without a cause, so a match on ErrUnavailable does not depend on
  // Err.
  causes.push_back(ErrUnavailable());
  return causes;
}

QUORL_DEFINE_ERROR(ErrInvalidFocusTarget, kInvalidArgument, "invalid focus target")

namespace {
// Keeps the wrapped error's text unchanged and adds the sentinel only as a second cause to match.
class InvalidFocusError final : public base::ErrorNode {
 public:
  explicit InvalidFocusError(base::Error err) : err_(std::move(err)) {}
  std::string Message() const override { return err_.Message(); }
  std::vector<base::Error> Unwrap() const override { return {err_, ErrInvalidFocusTarget()}; }

 private:
  base::Error err_;
};
}  // namespace

base::Error InvalidFocus(const base::Error& err) { return base::MakeError<InvalidFocusError>(err); }

const base::Error& ErrNoOpenTab() {
  // Built once on first use, so the returned reference stays valid for later callers.
  static const base::Error err = base::Wrap(base::ErrNotExist(), "no open tab has that id");
  return err;
}

QUORL_DEFINE_ERROR(ErrHandshakeTimeout, kDeadlineExceeded, "timeout waiting for plugin handshake")

QUORL_DEFINE_ERROR(ErrUnsupportedProtocol, kFailedPrecondition, "unsupported plugin protocol")

std::string Endpoint::GetAddress() const {
  if (Port == 0) return Host;
  return Host + ":" + std::to_string(Port);
}

void Sink::Set(Handler handler) {
  std::unique_lock lock(mu_);
  handler_ = std::move(handler);
}

void Sink::Report(const base::Error& err) const {
  // The copy lets the handler call Set without deadlocking on mu_. It also means that a report
  // already under way may still run the old handler after Set has replaced it.
  Handler handler;
  {
    std::shared_lock lock(mu_);
    handler = handler_;
  }
  if (handler && err) handler(err);
}

base::Listening Events::WatchFailures(std::function<void(Failure)> fn) const {
  // Subscribes on the background context, so the end of some request's context does not stop the
  // watching.
  return base::Listen(failures_.Subscribe(base::Context::Background()), std::move(fn));
}

base::Listening Events::WatchCleared(std::function<void(std::string plugin_id)> fn) const {
  return base::Listen(cleared_.Subscribe(base::Context::Background()), std::move(fn));
}

void Events::ReportFailure(const Failure& failure) const { failures_.Publish(failure); }

void Events::ReportCleared(const std::string& pluginID) const { cleared_.Publish(pluginID); }

}  // namespace quorl::core::kernel::domain::plugin
