/*
 * Turns two sources of news, process changes and health notices, into a stream of complete process
 * lists. Execute starts a detached thread per stream. Run, in that thread, sends a first list and
 * then loops: wait out the interval, wait for news, rebuild with BuildStatuses, and send if the
 * result differs from the last one sent. The cancel functions sit in a shared Streams record,
 * where the destructor finds them, calls them and waits until each thread has removed its own
 * entry.
 */
#include "core/kernel/usecase/pluginprocess/pluginprocess.h"

#include <thread>
#include <utility>

#include "base/wait.h"

namespace quorl::core::kernel::usecase::pluginprocess {

using domain::plugin::HealthItem;
using domain::plugin::ProcessList;
using domain::plugin::ProcessStatus;
using domain::plugin::Severity;

namespace {

// Rung by either source of news, so one task can wait for both at once.
struct Doorbell {
  std::mutex mu;
  std::condition_variable cv;
  bool rung = false;

  void Ring() {
    std::lock_guard lock(mu);
    rung = true;
    cv.notify_all();
  }
};

}  // namespace

WatchProcesses::WatchProcesses(Deps deps) : deps_(std::move(deps)) {}

WatchProcesses::~WatchProcesses() {
  std::vector<base::CancelFunc> cancels;
  {
    std::lock_guard lock(streams_->mu);
    for (const auto& [id, cancel] : streams_->running) cancels.push_back(cancel);
  }
  // Cancelling runs the watchers' end callbacks: not under this lock.
  for (const auto& cancel : cancels) cancel();
  std::unique_lock lock(streams_->mu);
  streams_->idle.wait(lock, [&] { return streams_->running.empty(); });
}

std::shared_ptr<ListQueue> WatchProcesses::Execute(const base::Context& ctx) {
  auto out = std::make_shared<ListQueue>(1);
  auto [streamCtx, cancel] = base::WithCancel(ctx);
  uint64_t id = 0;
  {
    std::lock_guard lock(streams_->mu);
    id = ++streams_->next;
    // Registered before the thread starts, so the destructor cannot overlook a stream that is
    // about to run.
    streams_->running.emplace(id, cancel);
  }
  // The thread holds its own reference to the streams record: once the last entry is erased the
  // destructor may finish, and the mutex must outlive this thread's unlock.
  std::thread([this, streamCtx, cancel, out, id, streams = streams_] {
    Run(streamCtx, out);
    // Closed before the entry is erased, so the queue is closed by the time the destructor
    // returns.
    out->Close();
    cancel();  // ends the process signals and the health watcher
    std::lock_guard lock(streams->mu);
    streams->running.erase(id);
    streams->idle.notify_all();
  }).detach();
  return out;
}

void WatchProcesses::Run(const base::Context& ctx, const std::shared_ptr<ListQueue>& out) const {
  auto bell = std::make_shared<Doorbell>();
  // Both watches open before the first list is built, so a change made during that build is still
  // noticed afterwards.
  auto changes = deps_.processes->WatchProcesses(ctx);
  auto health = deps_.health->Watch(ctx);
  changes->SetOnChange([bell] { bell->Ring(); });
  health.SetOnChange([bell] { bell->Ring(); });

  auto first = health.Next(ctx);
  if (!first || !first->has_value()) return;
  port::plugin::HealthList items = std::move(**first);

  auto send = [&](std::vector<ProcessStatus> statuses) -> bool {
    return out->Push(ctx, ProcessList{deps_.clock->Now(), std::move(statuses)}).has_value();
  };
  std::vector<ProcessStatus> last = BuildStatuses(*items);
  if (!send(last)) return;

  for (;;) {
    if (deps_.interval <= std::chrono::nanoseconds::zero()) {
      if (ctx.Done()) return;
    } else if (!deps_.clock->After(deps_.interval).Wait(ctx)) {
      return;
    }
    // News that came during the interval waits in the queues: one newest
    // health list, one process signal.
    for (;;) {
      {
        std::lock_guard lock(bell->mu);
        // Cleared before the queues are polled: a ring during the poll then stays set and ends the
        // wait below at once. Clearing it after the poll could lose that news.
        bell->rung = false;
      }
      bool news = false;
      while (auto list = health.TryNext()) {
        items = std::move(*list);
        news = true;
      }
      if (health.IsEnded()) return;
      if (changes->TryPop()) news = true;
      if (news) break;
      std::unique_lock lock(bell->mu);
      if (!base::WaitUntil(ctx, lock, bell->cv, bell, [&] { return bell->rung; })) return;
    }
    std::vector<ProcessStatus> statuses = BuildStatuses(*items);
    // This goes back to the interval wait, so an unchanged build costs an interval too.
    if (statuses == last) continue;  // nothing shown changed
    if (!send(statuses)) return;
    last = std::move(statuses);
  }
}

std::vector<ProcessStatus> WatchProcesses::BuildStatuses(const std::vector<HealthItem>& notices) const {
  std::vector<ProcessStatus> statuses;
  for (auto& process : deps_.processes->ListProcesses()) {
    ProcessStatus status;
    status.Process = std::move(process);
    auto& p = status.Process;
    status.PluginName = PluginName(p.PluginID);
    p.StartedBy.Who = DisplayName(p.StartedBy);
    for (auto& holder : p.Holders) holder.Who = DisplayName(holder);
    // The worst notice above ok; the first stored of equals.
    const HealthItem* worst = nullptr;
    for (const auto& notice : notices) {
      if (notice.PluginID != p.PluginID || notice.Severity <= Severity::kOk) continue;
      // Strictly greater keeps the earlier notice on a tie: a warning, then error A, then error B
      // gives error A.
      if (worst == nullptr || notice.Severity > worst->Severity) worst = &notice;
    }
    if (worst != nullptr) {
      status.Health = worst->Severity;
      status.HealthText = worst->Text;
    }
    statuses.push_back(std::move(status));
  }
  return statuses;
}

std::string WatchProcesses::PluginName(const std::string& pluginID) const {
  if (deps_.plugins == nullptr) return "";
  auto plugin = deps_.plugins->GetPlugin(pluginID);
  return plugin ? plugin->Manifest.Name : "";
}

// Tries the connection's name, then the plugin's name, then the plugin's ID, and last the name the
// holder came with. An empty connection or plugin name counts as not found.
std::string WatchProcesses::DisplayName(const domain::plugin::Holder& holder) const {
  if (!holder.ConnectionID.empty() && deps_.resolve) {
    if (auto resolved = deps_.resolve->Execute(holder.ConnectionID); resolved && !resolved->Name.empty()) return resolved->Name;
  }
  if (!holder.PluginID.empty()) {
    std::string name = PluginName(holder.PluginID);
    return name.empty() ? holder.PluginID : name;
  }
  return holder.Who;
}

}  // namespace quorl::core::kernel::usecase::pluginprocess
