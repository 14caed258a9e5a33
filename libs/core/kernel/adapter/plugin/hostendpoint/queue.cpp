#include "core/kernel/adapter/plugin/hostendpoint/queue.h"

#include <thread>

#include "base/scope_exit.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;

namespace {

template <typename T>
using QueueReply = base::Result<connect::Response<T>>;

constexpr std::string_view kTurnWhy = "wait for a turn in the work queue";

// The token of the call: the header after "Bearer ", checked already.
std::string TokenOf(const connect::Headers& header) {
  constexpr std::string_view kBearer = "Bearer ";
  std::string value(header.GetOr("Authorization"));
  return value.starts_with(kBearer) ? value.substr(kBearer.size()) : std::string();
}

int UnitOf(v1::Unit unit) {
  switch (unit) {
    case v1::UNIT_BYTES: return 1;
    case v1::UNIT_SECONDS: return 2;
    default: return 0;
  }
}

// What every method begins with: the lent queue and the pass that keeps it.
struct Begun {
  std::shared_ptr<const Lent> lent;
  WorkQueue* work = nullptr;
  base::Hold pass;
};

base::Result<Begun> Begin(const Lender* lender) {
  auto lent = lender->Get();
  if (lent->Work == nullptr) {
    return base::Fail(connect::NewError(connect::Code::kUnavailable, "the host keeps no queue for plugins"));
  }
  auto pass = lent->Borrow();
  if (!pass) return base::Fail(connect::WrapError(connect::Code::kUnavailable, pass.error()));
  WorkQueue* work = lent->Work;
  return Begun{std::move(lent), work, std::move(*pass)};
}

class QueueService final : public v1::quorlv1connect::HostQueueServiceHandler {
 public:
  QueueService(const Lender* lent, Leases* leases, TaskLeases* tasks) : lent_(lent), leases_(leases), tasks_(tasks) {}

  base::Result<void> EnqueueWork(const base::Context& ctx, const connect::Request<v1::EnqueueWorkRequest>& request,
                                 connect::ServerStream<v1::EnqueueWorkResponse>& stream) override {
    QUORL_ASSIGN_OR_RETURN(Begun begun, Begin(lent_));
    const std::string plugin = CallerPluginID(ctx);
    const std::string token = TokenOf(request.header());

    // The plugin stays up while it waits and works; a refused hold (the token
    // is no longer the running process) is no reason to refuse the turn.
    const domain::plugin::Holder holder{"", plugin, "", std::string(kTurnWhy)};
    base::Hold held;
    if (leases_ != nullptr && leases_->AcquireOwn(plugin, token, holder)) {
      held = base::Hold([leases = leases_, plugin, token, holder] { leases->ReleaseOwn(plugin, token, holder); });
    }

    base::Result<void> waitingSent = base::Ok();
    auto turn = begun.work->EnqueueWork(ctx, plugin, request.msg().is_user_started(), [&] {
      v1::EnqueueWorkResponse waiting;
      waiting.set_state(v1::WORK_STATE_WAITING);
      waitingSent = stream.Send(waiting);
    });
    if (!turn) {
      if (ctx.Err()) return base::Fail(connect::WrapError(connect::Code::kCanceled, ctx.Err()));
      return base::Fail(connect::WrapError(connect::Code::kAborted, turn.error()));
    }
    base::Hold given([turn = turn->get()] { turn->Release(); });
    if (!waitingSent) return waitingSent;

    v1::EnqueueWorkResponse running;
    running.set_state(v1::WORK_STATE_RUNNING);
    QUORL_RETURN_IF_ERROR(stream.Send(running));

    // The end of the turn ends the wait as the call's own end does.
    auto [watch, stop] = base::WithCancel(ctx);
    std::thread ender([end = (*turn)->WatchEnd(), watch = watch, stop = stop] {
      if (end.Wait(watch)) stop();
    });
    base::ScopeExit join([&stop, &ender] {
      stop();
      ender.join();
    });

    // Contended is told once a turn.
    if (auto waited = (*turn)->WatchWaiting().Wait(watch); waited) {
      v1::EnqueueWorkResponse contended;
      contended.set_state(v1::WORK_STATE_CONTENDED);
      QUORL_RETURN_IF_ERROR(stream.Send(contended));
      watch.Wait();
    }
    return base::Ok();
  }

  QueueReply<v1::ReportTaskResponse> ReportTask(const base::Context& ctx,
                                                const connect::Request<v1::ReportTaskRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(Begun begun, Begin(lent_));
    const std::string plugin = CallerPluginID(ctx);
    const v1::Task& wire = request.msg().task();
    domain::plugin::Task task{wire.id(),    wire.title(), wire.about(), wire.done(), wire.total(),
                              UnitOf(wire.unit()), wire.error(), wire.is_user_started()};
    begun.work->ReportTask(plugin, task);
    if (task.ID.empty() || leases_ == nullptr) return connect::Response<v1::ReportTaskResponse>();
    const bool over = !task.Error.empty() || (task.Total > 0 && task.Done >= task.Total);
    if (over) {
      tasks_->Release(*leases_, plugin, task.ID);
    } else {
      tasks_->Hold(*leases_, plugin, TokenOf(request.header()), task.ID, task.Title);
    }
    return connect::Response<v1::ReportTaskResponse>();
  }

  QueueReply<v1::FinishTaskResponse> FinishTask(const base::Context& ctx,
                                                const connect::Request<v1::FinishTaskRequest>& request) override {
    QUORL_ASSIGN_OR_RETURN(Begun begun, Begin(lent_));
    const std::string plugin = CallerPluginID(ctx);
    begun.work->FinishTask(plugin, request.msg().id());
    if (leases_ != nullptr) tasks_->Release(*leases_, plugin, request.msg().id());
    return connect::Response<v1::FinishTaskResponse>();
  }

 private:
  const Lender* lent_;
  Leases* leases_;
  TaskLeases* tasks_;
};

}  // namespace

std::shared_ptr<TaskLeases::PluginTasks> TaskLeases::Of(const std::string& pluginID) {
  std::lock_guard lock(mu_);
  auto& slot = plugins_[pluginID];
  if (!slot) slot = std::make_shared<PluginTasks>();
  return slot;
}

void TaskLeases::Hold(Leases& leases, const std::string& pluginID, std::string_view token, const std::string& taskID,
                      const std::string& title) {
  auto tasks = Of(pluginID);
  std::lock_guard lock(tasks->mu);
  if (auto it = tasks->open.find(taskID); it != tasks->open.end() && it->second.token == token) return;
  domain::plugin::Holder holder{"", pluginID, "", "task: " + title};
  if (!leases.AcquireOwn(pluginID, token, holder)) return;
  // An earlier process's entry went with that process; it is not given back.
  tasks->open[taskID] = Lease{std::move(holder), std::string(token)};
}

void TaskLeases::Release(Leases& leases, const std::string& pluginID, const std::string& taskID) {
  auto tasks = Of(pluginID);
  std::lock_guard lock(tasks->mu);
  auto it = tasks->open.find(taskID);
  if (it == tasks->open.end()) return;
  Lease lease = std::move(it->second);
  tasks->open.erase(it);
  leases.ReleaseOwn(pluginID, lease.token, lease.holder);
}

void TaskLeases::Clear(const std::string& pluginID) {
  auto tasks = Of(pluginID);
  std::lock_guard lock(tasks->mu);
  tasks->open.clear();
}

std::shared_ptr<v1::quorlv1connect::HostQueueServiceHandler> NewQueueService(const Lender* lent, Leases* leases,
                                                                            TaskLeases* tasks) {
  return std::make_shared<QueueService>(lent, leases, tasks);
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
