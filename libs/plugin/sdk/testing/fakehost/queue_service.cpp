// The fake host's work queue: HostQueueService over the WorkQueue control.
#include "base/format.h"
#include "plugin/sdk/testing/fakehost/internal.h"
#include "quorl/v1/quorlv1connect/hostqueue.connect.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::testing::fakehost {

namespace connect = shared::protocol::connect;
namespace v1 = ::quorl::v1;

// While manual is on, Add and Closed grant nothing, and streams get only what Send and End give
// them. Turning it off grants nothing by itself; the next Add or Closed does.
void WorkQueue::SetManual(bool manual) {
  std::lock_guard lock(mu_);
  manual_ = manual;
}

// Counts requests ever added, closed ones included, because closing keeps the entry. The end of
// ctx does not signal changed_, so OnDone has to wake the waiter.
base::Result<void> WorkQueue::WaitForRequests(const base::Context& ctx, size_t n) const {
  auto wake = ctx.OnDone([this] { Wake(); });
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return entries_.size() >= n || ctx.Done(); });
  // Checked again before the error, so a count reached just as ctx ends still succeeds.
  if (entries_.size() >= n) return base::Ok();
  return base::Fail(ctx.Err());
}

size_t WorkQueue::Requests() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

bool WorkQueue::IsUserStarted(size_t request) const {
  std::lock_guard lock(mu_);
  return request < entries_.size() && entries_[request].user_started;
}

// Queues a state for the request's stream, in manual mode or not. It does not touch the granted
// flag, so a state sent by hand does not change what Holder answers.
void WorkQueue::Send(size_t request, v1::WorkState state) {
  {
    std::lock_guard lock(mu_);
    if (request >= entries_.size()) return;
    entries_[request].outbox.push_back(state);
  }
  // Waiters with different conditions share changed_, so all of them must be woken to find the one
  // concerned.
  changed_.notify_all();
}

// States already queued are still delivered before the stream ends. An empty err ends the stream
// without a failure.
void WorkQueue::End(size_t request, base::Error err) {
  {
    std::lock_guard lock(mu_);
    if (request >= entries_.size()) return;
    entries_[request].ended = true;
    entries_[request].end_error = std::move(err);
  }
  changed_.notify_all();
}

// The request need not exist yet: the wait covers both its arrival and its closing.
base::Result<void> WorkQueue::WaitClosed(const base::Context& ctx, size_t request) const {
  auto wake = ctx.OnDone([this] { Wake(); });
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return (request < entries_.size() && entries_[request].closed) || ctx.Done(); });
  if (request < entries_.size() && entries_[request].closed) return base::Ok();
  return base::Fail(ctx.Err());
}

// Stays true after End until the stream's handler has called Closed.
bool WorkQueue::IsOpen(size_t request) const {
  std::lock_guard lock(mu_);
  return request < entries_.size() && !entries_[request].closed;
}

std::optional<size_t> WorkQueue::Holder() const {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].granted && !entries_[i].closed) return i;
  }
  return std::nullopt;
}

std::map<std::string, v1::Task> WorkQueue::Tasks() const {
  std::lock_guard lock(mu_);
  return tasks_;
}

// The returned index names the request from then on. It stays valid because entries are appended
// and closed but not erased.
size_t WorkQueue::Add(bool user_started, std::string plugin) {
  size_t index = 0;
  {
    std::lock_guard lock(mu_);
    entries_.push_back({.user_started = user_started, .plugin = std::move(plugin)});
    index = entries_.size() - 1;
    if (!manual_) GrantLocked();
  }
  changed_.notify_all();
  return index;
}

// Grants the free turn to the first waiter (user-started first), tells the
// others they wait and the holder once that others wait. Under mu_.
void WorkQueue::GrantLocked() {
  std::optional<size_t> holder;
  std::vector<size_t> waiting;
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (e.closed || e.ended) continue;
    if (e.granted) {
      holder = i;
    } else {
      waiting.push_back(i);
    }
  }
  // With no holder, the earliest user-started waiter wins, else the earliest of all. If 0 is plain
  // and 1 user-started, 1 gets the turn.
  if (!holder && !waiting.empty()) {
    size_t pick = waiting.front();
    for (size_t i : waiting) {
      if (entries_[i].user_started) {
        pick = i;
        break;
      }
    }
    std::erase(waiting, pick);
    Entry& e = entries_[pick];
    e.granted = true;
    // A holder that starts with others behind it is told CONTENDED at once, in place of RUNNING.
    // The flag then keeps the branch below from telling it again.
    e.contended = !waiting.empty();
    e.outbox.push_back(waiting.empty() ? v1::WORK_STATE_RUNNING : v1::WORK_STATE_CONTENDED);
    holder = pick;
  } else if (holder && !waiting.empty() && !entries_[*holder].contended) {
    entries_[*holder].contended = true;
    entries_[*holder].outbox.push_back(v1::WORK_STATE_CONTENDED);
  }
  for (size_t i : waiting) {
    // Once per request: each waits behind the turn.
    if (entries_[i].outbox.empty() && !entries_[i].granted) entries_[i].outbox.push_back(v1::WORK_STATE_WAITING);
  }
}

// Blocks until a state is queued, the request has ended or ctx is done. On nullopt, end holds the
// error given to End, or is empty. The caller must arrange for Wake when ctx ends, or this wait
// would not notice it.
std::optional<v1::WorkState> WorkQueue::Next(const base::Context& ctx, size_t request, base::Error& end) {
  std::unique_lock lock(mu_);
  // Entries may move as others are added: found again after each wait.
  changed_.wait(lock, [&] { return !entries_[request].outbox.empty() || entries_[request].ended || ctx.Done(); });
  Entry& now = entries_[request];
  // A done ctx drops the queued states, whereas an ended request hands them out first.
  if (!now.outbox.empty() && !ctx.Done()) {
    const v1::WorkState state = now.outbox.front();
    now.outbox.pop_front();
    return state;
  }
  end = now.ended ? now.end_error : base::Error();
  return std::nullopt;
}

// Gives the turn back: GrantLocked skips closed entries and can pick the next waiter. The index
// must come from Add, as it is not checked here.
void WorkQueue::Closed(size_t request) {
  {
    std::lock_guard lock(mu_);
    entries_[request].closed = true;
    if (!manual_) GrantLocked();
  }
  changed_.notify_all();
}

void WorkQueue::SetReportHook(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  report_hook_ = std::move(hook);
}

void WorkQueue::Report(const std::string& plugin, const v1::Task& task) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    // Copied so that the hook runs without mu_: it may call the queue's own methods, and while it
    // blocks the task is not yet visible in Tasks.
    hook = report_hook_;
  }
  if (hook) hook();
  std::lock_guard lock(mu_);
  v1::Task kept = task;
  // The caller's identity replaces whatever plugin id the message carried.
  kept.set_plugin_id(plugin);
  // A later report with the same plugin and id replaces the earlier one.
  tasks_[plugin + "/" + task.id()] = std::move(kept);
  changed_.notify_all();
}

// key is "plugin/id", as Report builds it. A task that already carries an error is answered at
// once.
base::Result<v1::Task> WorkQueue::WaitFailed(const base::Context& ctx, const std::string& key) const {
  auto wake = ctx.OnDone([this] { Wake(); });
  std::unique_lock lock(mu_);
  auto failed = [&] {
    auto it = tasks_.find(key);
    return it != tasks_.end() && !it->second.error().empty();
  };
  changed_.wait(lock, [&] { return failed() || ctx.Done(); });
  if (failed()) return tasks_.at(key);
  return base::Fail(ctx.Err());
}

void WorkQueue::Finish(const std::string& plugin, const std::string& id) {
  std::lock_guard lock(mu_);
  tasks_.erase(plugin + "/" + id);
}

void WorkQueue::Wake() const {
  // Taking the lock orders the wake-up after a waiter's check.
  { std::lock_guard lock(mu_); }
  changed_.notify_all();
}

namespace {

class QueueService final : public v1::quorlv1connect::UnimplementedHostQueueServiceHandler {
 public:
  explicit QueueService(std::weak_ptr<FakeHost::State> state) : state_(std::move(state)) {}

  // One stream is one queue entry, and the entry's turn lasts as long as the stream. state is held
  // throughout, which keeps the queue reference valid.
  base::Result<void> EnqueueWork(const base::Context& ctx, const connect::Request<v1::EnqueueWorkRequest>& request,
                                 connect::ServerStream<v1::EnqueueWorkResponse>& stream) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    WorkQueue& queue = state->controls.queue;
    const size_t index = queue.Add(request.msg().is_user_started(), CallerOf(ctx).id);
    // The stream ends with the call or with the host.
    auto [call, stop] = base::WithCancel(ctx);
    auto closing = state->closed.OnDone(stop);
    // Next sleeps on the queue's condition variable, so the end of the call must be turned into a
    // wake-up.
    auto wake = call.OnDone([&queue] { queue.Wake(); });
    base::Result<void> result = base::Ok();
    for (;;) {
      base::Error end;
      auto next = queue.Next(call, index, end);
      if (!next) {
        if (end) result = base::Fail(end);
        break;
      }
      v1::EnqueueWorkResponse msg;
      msg.set_state(*next);
      // A failed send leaves the loop like any other end, so the entry is still closed below.
      if (!stream.Send(msg)) break;
    }
    wake.Stop();
    closing.Stop();
    stop();
    // Every way out of the loop comes through here; without this call the turn would never pass to
    // the next waiter.
    queue.Closed(index);
    return result;
  }

  base::Result<connect::Response<v1::ReportTaskResponse>> ReportTask(
      const base::Context& ctx, const connect::Request<v1::ReportTaskRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    state->controls.queue.Report(CallerOf(ctx).id, request.msg().task());
    return connect::Response<v1::ReportTaskResponse>(v1::ReportTaskResponse());
  }

  base::Result<connect::Response<v1::FinishTaskResponse>> FinishTask(
      const base::Context& ctx, const connect::Request<v1::FinishTaskRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(auto state, Lock(state_));
    state->controls.queue.Finish(CallerOf(ctx).id, request.msg().id());
    return connect::Response<v1::FinishTaskResponse>(v1::FinishTaskResponse());
  }

 private:
  std::weak_ptr<FakeHost::State> state_;
};

}  // namespace

std::pair<std::string, std::shared_ptr<connect::HttpHandler>> NewQueueService(std::weak_ptr<FakeHost::State> state,
                                                                              std::vector<connect::Option> options) {
  return v1::quorlv1connect::NewHostQueueServiceHandler(std::make_shared<QueueService>(std::move(state)),
                                                        std::move(options));
}

}  // namespace quorl::plugin::sdk::testing::fakehost
