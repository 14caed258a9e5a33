/*
 * Counts the calls and writes under way in a window so that closing it can wait for them. The
 * interceptor from CountQuestions leads a call into Gate::Intercept, which admits it, lists it as
 * running, calls the handler and, once a trace is set, logs it. Close seals the counter, waits a
 * grace time, cancels what still runs and waits again. Writes has an Inflight counter of its own,
 * so writes can be refused while calls are still answered. Each successful Begin needs one Finish,
 * or a sealed counter never falls idle.
 */
#include "core/kernel/adapter/window/gate/gate.h"

#include <algorithm>

#include "base/context.h"
#include "base/format.h"
#include "base/scope_exit.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/window/errors.h"
#include "shared/note/domain/errors.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::gate {

namespace connect = shared::protocol::connect;
using domain::logs::Level;

// --- Inflight -----------------------------------------------------------------

bool Inflight::Begin() {
  std::lock_guard lock(mu_);
  // Tested under the same lock that Seal takes, so a call is either counted before the seal or
  // refused, never missed by the one waiting.
  if (sealed_) return false;
  ++count_;
  return true;
}

void Inflight::Finish() {
  std::lock_guard lock(mu_);
  if (count_ > 0) --count_;
  // Only the last Finish after a seal fires the signal; reaching zero while open means nothing.
  if (sealed_ && count_ == 0 && idle_) idle_->Fire();
}

base::Signal Inflight::Seal() {
  std::lock_guard lock(mu_);
  sealed_ = true;
  // Made once and kept, so a second Seal returns the signal the first one gave.
  if (!idle_) idle_ = std::make_shared<base::Signal>();
  // With nothing under way no Finish will come to fire the signal, so it is fired here.
  if (count_ == 0) idle_->Fire();
  return *idle_;
}

void Inflight::Open() {
  std::lock_guard lock(mu_);
  sealed_ = false;
  // The old signal may have fired already. Dropping it makes the next Seal create a new one, which
  // would otherwise report idle at once. The count is kept, since earlier work may still be
  // running.
  idle_.reset();
}

int64_t Inflight::Count() const {
  std::lock_guard lock(mu_);
  return count_;
}

// --- Gate -----------------------------------------------------------------------

std::shared_ptr<Gate> Gate::Make(GateOptions options) { return std::shared_ptr<Gate>(new Gate(std::move(options))); }

void Gate::SetCallTrace(const base::Clock& clock, const port::plugincalls::LogWriter& log) {
  // Swapped atomically because calls on other threads may be loading it. Only pointers are stored,
  // so the clock and the log must outlive the calls that use them.
  std::atomic_store(&trace_, std::shared_ptr<const Trace>(std::make_shared<Trace>(Trace{&clock, &log})));
}

void Gate::Close() {
  closed_.store(true);
  // Sealing comes first: with new calls refused, the number under way can only fall.
  base::Signal idle = questions_.Seal();
  auto [grace, stop] = base::WithTimeout(base::Context::Background(), options_.cancel_after);
  if (idle.Wait(grace)) {
    stop();
    return;
  }
  stop();
  // A call that hangs (a plugin that never answers) would keep the program
  // from quitting: cancel what still runs and name it.
  std::vector<Running> slow;
  {
    std::lock_guard lock(running_mu_);
    // Copied so that the cancels and diagnostics below run without the lock. A call that ends
    // needs that lock in Leave.
    slow = running_;
  }
  const auto now = std::chrono::steady_clock::now();
  for (const Running& call : slow) {
    if (call.cancel) call.cancel();
    if (options_.diagnostics) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - call.started).count();
      (void)options_.diagnostics->WriteLine(
          base::Sprintf("closing the window cancelled %s after %d ms", call.procedure, static_cast<int64_t>(ms)));
    }
  }
  (void)idle.Wait(base::Context::Background());
}

uint64_t Gate::Enter(std::string procedure, base::CancelFunc cancel) {
  std::lock_guard lock(running_mu_);
  const uint64_t id = ++next_running_;
  // The start time is kept so that Close can say how long a cancelled call had been running.
  running_.push_back(Running{id, std::move(procedure), std::chrono::steady_clock::now(), std::move(cancel)});
  return id;
}

void Gate::Leave(uint64_t id) {
  std::lock_guard lock(running_mu_);
  std::erase_if(running_, [id](const Running& r) { return r.id == id; });
}

base::Result<std::unique_ptr<connect::AnyResponse>> Gate::Intercept(const base::Context& ctx,
                                                                    connect::AnyRequest& request,
                                                                    const connect::UnaryFunc& next) {
  // A refused call returns before anything is registered, so it owes no Finish.
  if (!questions_.Begin()) return base::Fail(connect::NewError(connect::Code::kUnavailable, "this window is shut"));
  // The call runs under a context of its own, which lets Close cancel it without touching the
  // caller's.
  auto [call_ctx, cancel] = base::WithCancel(ctx);
  const std::string& procedure = request.spec().procedure;
  const uint64_t id = Enter(procedure, cancel);
  // Runs on each way out from here. Finish comes last because it may release Close, and by then
  // the call must be off the running list.
  base::ScopeExit done([this, id, cancel = cancel] {
    Leave(id);
    cancel();
    questions_.Finish();
  });

  auto trace = std::atomic_load(&trace_);
  // Without a trace the call is still counted, just not logged. Calls to the log service are left
  // out so that using the log does not add entries to it.
  if (!trace || IsLogProcedure(procedure)) return next(call_ctx, request);
  const base::Time start = trace->clock->Now();
  auto response = next(call_ctx, request);
  const base::Time end = trace->clock->Now();
  base::Error err = response ? base::Error() : response.error();
  // Stays null when the call failed or gave no message, and DescribeCall then leaves out the
  // response size.
  const google::protobuf::Message* reply = (response && *response) ? &(*response)->any_msg() : nullptr;
  (void)trace->log->Execute(DescribeCall(procedure, call_ctx, start, end, &request.any_msg(), reply, err));
  return response;
}

namespace {

class GateInterceptor final : public connect::Interceptor {
 public:
  explicit GateInterceptor(std::weak_ptr<Gate> gate) : gate_(std::move(gate)) {}
  connect::UnaryFunc WrapUnary(connect::UnaryFunc next) override {
    return [gate = gate_, next = std::move(next)](const base::Context& ctx, connect::AnyRequest& request)
               -> base::Result<std::unique_ptr<connect::AnyResponse>> {
      // Locking the weak pointer keeps the Gate alive until the call ends, while the interceptor
      // itself does not keep it from being destroyed.
      auto held = gate.lock();
      if (!held) return next(ctx, request);
      return held->Intercept(ctx, request, next);
    };
  }

 private:
  std::weak_ptr<Gate> gate_;
};

}  // namespace

connect::Option Gate::CountQuestions() {
  // weak_from_this needs a Gate owned by a shared_ptr, which is how Make creates it.
  return connect::WithInterceptors({std::make_shared<GateInterceptor>(weak_from_this())});
}

// --- Call trace -------------------------------------------------------------------

std::pair<std::string, std::string> SplitProcedure(std::string_view procedure) {
  // Traced on "/quorl.v1.FileService/MoveFile": the leading slash goes, the next slash splits it,
  // and the service is cut after its last dot, giving "FileService" and "MoveFile".
  if (!procedure.empty() && procedure.front() == '/') procedure.remove_prefix(1);
  const auto slash = procedure.find('/');
  // Without a second part the whole text is the service and the method is empty.
  if (slash == std::string_view::npos) return {std::string(procedure), std::string()};
  std::string_view service = procedure.substr(0, slash);
  if (auto dot = service.rfind('.'); dot != std::string_view::npos) service.remove_prefix(dot + 1);
  return {std::string(service), std::string(procedure.substr(slash + 1))};
}

bool IsLogProcedure(std::string_view procedure) {
  constexpr std::string_view kPrefix = "/quorl.v1.LogService/";
  return procedure.size() > 20 && procedure.starts_with(kPrefix);
}

Level TraceLevel(std::string_view method, bool failed) {
  if (failed) return Level::kError;
  // Must come before the verbs, since both names start with "Write" and would be logged at info
  // level.
  if (method == "WriteOpenTabs" || method == "WriteTabLinks") return Level::kDebug;
  static constexpr std::string_view kVerbs[] = {"Create", "Rename", "Remove",  "Delete", "Execute", "Run",
                                                "Write",  "Save",   "Join",    "Add",    "Open",    "Move",
                                                "Empty",  "Update", "Retry",   "Install", "Uninstall", "Choose"};
  for (std::string_view verb : kVerbs) {
    // Only the start of the name is compared, so MoveFile is info while ListFiles, which matches
    // no verb, is debug.
    if (method.starts_with(verb)) return Level::kInfo;
  }
  return Level::kDebug;
}

std::string FormatMillis(std::chrono::nanoseconds duration) {
  // Works in whole microseconds: 1,500,000 ns is 1500, printed as "1.5", and 50,000 ns is 50,
  // printed as "0.05".
  int64_t micros = duration.count() / 1000;
  if (micros < 0) micros = 0;
  std::string out = std::to_string(micros / 1000);
  int64_t frac = micros % 1000;
  if (frac != 0) {
    // Padding to three digits keeps the place value: 50 must become "050" before its end zeros go,
    // or it would read as half a millisecond.
    std::string digits = base::Sprintf("%03d", frac);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out;
}

domain::logs::Entry DescribeCall(std::string_view procedure, const base::Context& ctx, base::Time start,
                                 base::Time end, const google::protobuf::Message* request,
                                 const google::protobuf::Message* response, const base::Error& err) {
  auto [service, method] = SplitProcedure(procedure);
  const std::string duration = FormatMillis(end.Sub(start));
  std::string caller;
  // The plugin's ID names the caller when there is one, else Who does. With no caller in the
  // context the name stays empty and is left out of the entry.
  if (auto [who, found] = domain::plugin::GetCaller(ctx); found) caller = who.PluginID.empty() ? who.Who : who.PluginID;

  domain::logs::Entry entry;
  entry.Time = start;
  entry.Source = "rpc";
  // A call its caller cancelled (a search that a later keystroke replaced)
  // did not fail: it is told at debug level, with the reason it stopped.
  entry.Level = err && base::Is(err, base::ErrCanceled()) ? Level::kDebug : TraceLevel(method, static_cast<bool>(err));
  entry.Properties["service"] = base::Quote(service);
  entry.Properties["method"] = base::Quote(method);
  entry.Properties["requestBytes"] = std::to_string(request ? request->ByteSizeLong() : 0);
  entry.Properties["durationMs"] = duration;
  if (!caller.empty()) entry.Properties["caller"] = base::Quote(caller);
  if (err) {
    // An entry carries either the error or the response size, not both.
    entry.Properties["error"] = base::Quote(err.Message());
  } else if (response) {
    entry.Properties["responseBytes"] = std::to_string(response->ByteSizeLong());
  }
  entry.Message = "RPC: " + service + "/" + method;
  if (!caller.empty()) entry.Message += " [" + caller + "]";
  entry.Message += " (" + duration + " ms)";
  return entry;
}

// --- Writes -----------------------------------------------------------------------

base::Result<base::Hold> Writes::AdmitWrite() {
  if (!writing_.Begin()) return base::Fail(domain::window::ErrWindowClosing());
  // The Hold carries the Finish that pairs with this Begin. It captures this, so Writes must
  // outlive it.
  return base::Hold([this] { writing_.Finish(); });
}

bool Writes::IsIndexOutdated(const base::Error& err) {
  constexpr const char* kNotice = "update index";
  if (!err) {
    // A success clears an earlier notice. The fixed ID ties the two together.
    if (window_) window_->RemoveTask(kNotice);
    return false;
  }
  // Other errors say nothing about the index, so a notice already shown stays as it is.
  if (!base::Is(err, shared::note::domain::ErrIndexOutdated())) return false;
  if (window_) {
    domain::task::Task notice;
    notice.ID = kNotice;
    notice.Title = "Update index";
    notice.Error = err.Message();
    window_->AddTask(std::move(notice));
  }
  // True even when no window is set to show the notice, since the answer depends on the error
  // alone.
  return true;
}

}  // namespace quorl::core::kernel::adapter::window::gate
