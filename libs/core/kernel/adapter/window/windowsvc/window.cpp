/*
 * Serves the pages of one window and runs the flush they take part in. Each WatchQuit stream
 * registers a client in clients_; RequestFlush sets every client to pending and fills its
 * one-place slot, the stream passes that on as a flush message, and the page's answer comes back
 * through ReportFlush. UpdateProgressLocked turns the client states into the signals of current_,
 * on which RequestFlush and WaitForFlush block. Clients, next_ and current_ are guarded by mu_,
 * which is let go before a wait on a signal or a send. Task calls go through to the lent task
 * list.
 */
#include "core/kernel/adapter/window/windowsvc/window.h"

#include <condition_variable>

#include "base/scope_exit.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::window::windowsvc {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;

// Shared by clients_ and the stream that serves the page, so the stream can still read it after
// the map entry is erased. Its fields are read and written under mu_.
struct Window::Client {
  std::optional<std::string> flush_token;  // room for one
  bool closed = false;
  // The answer to the newest request: RequestFlush sets it back to pending, so an old answer does
  // not count for a new flush.
  FlushState state = FlushState::kPending;
  // Marks an entry whose stream has ended but which stays in clients_ to hold the flush open. It
  // is not asked again and can no longer report.
  bool disconnected = false;
  std::condition_variable cv;  // waited on under Window::mu_
};

Window::Window(WindowOptions options) : options_(std::move(options)) {}
Window::~Window() = default;

void Window::AddTask(Task task) {
  if (options_.tasks) options_.tasks->Set(std::move(task));
}

void Window::RemoveTask(const std::string& id) {
  if (options_.tasks) options_.tasks->Remove(id);
}

// The comparison is exact: for a window named "editor", both "Editor" and "editor " fail with
// kNotFound.
base::Result<void> Window::CheckName(const std::string& name) const {
  if (name != options_.name) return base::Fail(connect::NewError(connect::Code::kNotFound, "that is another window"));
  return base::Ok();
}

// --- Flush coordinator -----------------------------------------------------------

std::shared_ptr<Window::Request> Window::RunningLocked() const {
  // A request that has completed or timed out still counts as running until it is superseded or
  // cancelled, so WaitForFlush can pick it up after RequestFlush has returned.
  if (current_ && !current_->superseded.Fired()) return current_;
  return nullptr;
}

// Must run under mu_ after each change to clients_ or to a client's state. With no clients
// all_written fires at once. A fired signal is not taken back: a page that goes from unsaved to
// written leaves question_raised fired.
void Window::UpdateProgressLocked() {
  auto request = RunningLocked();
  if (!request) return;
  bool all_written = true;
  for (const auto& [token, client] : clients_) {
    if (client->state == FlushState::kUnsaved) request->question_raised.Fire();
    if (client->state != FlushState::kWritten) all_written = false;
  }
  if (all_written) request->all_written.Fire();
}

Window::Registered Window::RegisterClient() {
  std::lock_guard lock(mu_);
  // Sweeps out the entries kept by DisconnectClient. The new client goes in as pending before
  // progress is updated, so the sweep alone cannot complete a flush: if "0" was held and "1"
  // registers, "1" now has to answer.
  std::erase_if(clients_, [](const auto& entry) { return entry.second->disconnected; });
  std::string token = std::to_string(next_++);
  auto client = std::make_shared<Client>();
  clients_[token] = client;
  if (RunningLocked()) client->flush_token = token;
  UpdateProgressLocked();
  return {token, client};
}

void Window::DisconnectClient(const std::string& token, const std::shared_ptr<Client>& client) {
  std::lock_guard lock(mu_);
  auto it = clients_.find(token);
  // A repeated call, or one for an entry already swept out by RegisterClient, changes nothing.
  if (it == clients_.end() || it->second != client || client->disconnected) return;
  client->closed = true;
  client->cv.notify_all();
  if (client->state == FlushState::kUnsaved) {
    // Unsaved edits on a page that lost its stream keep the flush from
    // completing until some page registers again and answers.
    client->state = FlushState::kPending;
    client->disconnected = true;
  } else {
    clients_.erase(it);
  }
  // Losing a page can complete the flush: with "0" written and "1" pending, erasing "1" leaves
  // only written clients and fires all_written.
  UpdateProgressLocked();
}

bool Window::RequestFlush(const base::Context& ctx) {
  std::shared_ptr<Request> request;
  {
    std::lock_guard lock(mu_);
    // Wakes a RequestFlush or WaitForFlush still blocked on the older request; both then answer
    // false.
    if (auto running = RunningLocked()) running->superseded.Fire();
    request = std::make_shared<Request>();
    current_ = request;
    for (auto& [token, client] : clients_) {
      client->state = FlushState::kPending;
      // A full slot means the previous ask has not been taken by the stream yet, so one message
      // serves both requests.
      if (!client->disconnected && !client->flush_token) {
        client->flush_token = token;
        client->cv.notify_all();
      }
    }
    UpdateProgressLocked();
  }
  // Wait for the first of: all written, a question, superseded, ctx.
  auto [wait_ctx, stop] = base::WithCancel(ctx);
  auto r1 = request->all_written;
  auto r2 = request->question_raised;
  auto r3 = request->superseded;
  std::vector<std::thread> watchers;
  // The wait must end on whichever signal comes first, so each gets a thread that ends wait_ctx
  // when its signal fires. mu_ is free meanwhile, since ReportFlush needs it to fire them.
  for (auto signal : {r1, r2, r3}) {
    watchers.emplace_back([signal, wait_ctx, stop] {
      if (signal.Wait(wait_ctx)) stop();
    });
  }
  wait_ctx.Wait();
  stop();
  // Watchers whose signal did not fire return because wait_ctx has ended; joining any earlier
  // would block.
  for (auto& w : watchers) w.join();
  std::lock_guard lock(mu_);
  // Running out of time is not a failure here, but a question, a newer request or CancelFlush is.
  return !request->question_raised.Fired() && current_ == request && !request->superseded.Fired();
}

// Unlike RequestFlush, this asks no page and is not ended by a question: it joins the current
// request and answers true only if all pages wrote before ctx ended.
bool Window::WaitForFlush(const base::Context& ctx) {
  std::shared_ptr<Request> request;
  {
    std::lock_guard lock(mu_);
    request = RunningLocked();
  }
  if (!request) return false;
  auto [wait_ctx, stop] = base::WithCancel(ctx);
  std::thread superseded([request, wait_ctx, stop] {
    if (request->superseded.Wait(wait_ctx)) stop();
  });
  bool written = static_cast<bool>(request->all_written.Wait(wait_ctx));
  // Lets the helper thread go when all_written came first; without it the join would wait for a
  // superseding request.
  stop();
  superseded.join();
  return written && !request->superseded.Fired();
}

void Window::CancelFlush() {
  std::lock_guard lock(mu_);
  if (auto running = RunningLocked()) {
    running->superseded.Fire();
    current_.reset();
  }
}

bool Window::IsQuestionOpen() {
  std::lock_guard lock(mu_);
  auto request = RunningLocked();
  // question_raised stays fired, so the question closes only when every page has written or the
  // request is replaced or cancelled.
  return request && request->question_raised.Fired() && !request->all_written.Fired();
}

// --- WindowService -------------------------------------------------------------------

std::vector<v1::Task> DescribeTasks(const std::vector<Task>& tasks) {
  std::vector<v1::Task> out;
  out.reserve(tasks.size());
  for (const Task& task : tasks) {
    v1::Task wire;
    wire.set_id(task.ID);
    wire.set_title(task.Title);
    wire.set_about(task.About);
    wire.set_done(task.Count);
    wire.set_total(task.Total);
    wire.set_error(task.Error);
    wire.set_is_user_started(task.IsUserStarted);
    switch (task.Unit) {
      case domain::task::TaskUnit::kBytes:
        wire.set_unit(v1::UNIT_BYTES);
        break;
      case domain::task::TaskUnit::kSeconds:
        wire.set_unit(v1::UNIT_SECONDS);
        break;
      default:
        wire.set_unit(v1::UNIT_THINGS);
    }
    wire.set_plugin_id(task.PluginID);
    wire.set_plugin_name(task.PluginName);
    // A task can be cancelled exactly when it carries a Cancel function.
    wire.set_is_cancellable(static_cast<bool>(task.Cancel));
    wire.set_kind(task.Kind == domain::task::TaskKind::kNotice ? v1::TASK_KIND_NOTICE : v1::TASK_KIND_UNSPECIFIED);
    out.push_back(std::move(wire));
  }
  return out;
}

base::Result<void> Window::WatchTasks(const base::Context& ctx,
                                      const connect::Request<v1::WatchTasksRequest>& request,
                                      connect::ServerStream<v1::WatchTasksResponse>& stream) {
  QUORL_RETURN_IF_ERROR(CheckName(request.msg().window()));
  if (!options_.tasks) {
    (void)stream.Send(v1::WatchTasksResponse());
    return base::Ok();
  }
  auto [watch_ctx, stop] = base::WithCancel(ctx);
  // Ends the watch on every way out of the loop, a failed send included.
  base::ScopeExit stopper([&stop] { stop(); });
  auto feed = options_.tasks->Watch(watch_ctx);
  v1::WatchTasksResponse last;
  for (;;) {
    auto [beat, quiet] = base::WithTimeout(watch_ctx, options_.heartbeat);
    auto list = feed->Next(beat);
    quiet();
    if (ctx.Done()) return base::Ok();
    // No list means the heartbeat ran out or the feed closed. In the first case last is sent again
    // unchanged, so a quiet stream repeats the newest list.
    if (list) {
      last.Clear();
      for (auto& task : DescribeTasks(*list)) *last.add_tasks() = std::move(task);
    } else if (feed->Closed()) {
      return base::Ok();
    }
    QUORL_RETURN_IF_ERROR(stream.Send(last));
  }
}

base::Result<void> Window::WatchQuit(const base::Context& ctx, const connect::Request<v1::WatchQuitRequest>& request,
                                     connect::ServerStream<v1::WatchQuitResponse>& stream) {
  QUORL_RETURN_IF_ERROR(CheckName(request.msg().window()));
  auto [token, client] = RegisterClient();
  base::ScopeExit disconnect([this, token = token, client = client] { DisconnectClient(token, client); });

  v1::WatchQuitResponse message;
  message.set_token(token);
  // The page needs its token before it can report, so the first message carries it with flush
  // unset.
  QUORL_RETURN_IF_ERROR(stream.Send(message));
  // The wait below does not watch ctx by itself. Taking mu_ before notifying keeps the wake-up
  // from falling between the predicate check and the sleep.
  auto woken = ctx.OnDone([this, client] {
    std::lock_guard lock(mu_);
    client->cv.notify_all();
  });
  for (;;) {
    bool flush = false;
    {
      std::unique_lock lock(mu_);
      const auto until = std::chrono::steady_clock::now() + options_.heartbeat;
      client->cv.wait_until(lock, until, [&] { return client->flush_token || client->closed || ctx.Done(); });
      // A closed client still gets an ask left in its slot; an ended ctx returns without sending
      // it.
      if (ctx.Done() || (client->closed && !client->flush_token)) return base::Ok();
      if (client->flush_token) {
        flush = true;
        client->flush_token.reset();
      }
    }
    message.set_flush(flush);
    // Sent on each heartbeat too, with flush false. A failed send returns, and the scope exit then
    // disconnects the client.
    QUORL_RETURN_IF_ERROR(stream.Send(message));
  }
}

base::Result<connect::Response<v1::ReportFlushResponse>> Window::ReportFlush(
    const base::Context&, const connect::Request<v1::ReportFlushRequest>& request) {
  QUORL_RETURN_IF_ERROR(CheckName(request.msg().window()));
  // Any other result stays pending, so a page can withdraw an earlier answer. Nothing to write
  // counts as written.
  FlushState state = FlushState::kPending;
  switch (request.msg().result()) {
    case v1::FLUSH_RESULT_NOTHING:
    case v1::FLUSH_RESULT_WRITTEN:
      state = FlushState::kWritten;
      break;
    case v1::FLUSH_RESULT_UNSAVED:
      state = FlushState::kUnsaved;
      break;
    default:
      break;
  }
  std::lock_guard lock(mu_);
  auto it = clients_.find(request.msg().token());
  // A report with an unknown or disconnected token is dropped, yet the call still succeeds.
  if (it != clients_.end() && !it->second->disconnected) it->second->state = state;
  UpdateProgressLocked();
  return connect::Response<v1::ReportFlushResponse>();
}

base::Result<connect::Response<v1::GetCurrentVaultResponse>> Window::GetCurrentVault(
    const base::Context&, const connect::Request<v1::GetCurrentVaultRequest>& request) {
  QUORL_RETURN_IF_ERROR(CheckName(request.msg().window()));
  connect::Response<v1::GetCurrentVaultResponse> response;
  if (options_.vault) response.mutable_msg()->set_vault(options_.vault->ShownVaultID());
  return response;
}

base::Result<connect::Response<v1::CancelTaskResponse>> Window::CancelTask(
    const base::Context&, const connect::Request<v1::CancelTaskRequest>& request) {
  QUORL_RETURN_IF_ERROR(CheckName(request.msg().window()));
  // A window without a task list gives the same kNotFound as a refused id.
  if (!options_.tasks || !options_.tasks->Cancel(request.msg().id())) {
    return base::Fail(connect::NewError(connect::Code::kNotFound, "no cancellable task has that id"));
  }
  return connect::Response<v1::CancelTaskResponse>();
}

}  // namespace quorl::core::kernel::adapter::window::windowsvc
