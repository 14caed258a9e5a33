/*
 * Keeps a task list in memory and passes changes on to watchers as whole new lists. Tasks guards
 * its map, its order and its publishing with one mutex, so a change and the list that reports it
 * are one step. Feed wraps a subscription so that a reader can tell why a wait ended.
 * ConnectionNoticeTasks and DependencyTasks turn events into tasks with stable IDs, so a repeated
 * event replaces its row instead of adding one.
 */
#include "core/kernel/usecase/tasks/tasks.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/format.h"

namespace quorl::core::kernel::usecase::tasks {

using domain::connection::FailureReason;
using domain::plugin::DependencyState;

// The caller must hold mu_. The walk follows order_ because an unordered_map has no dependable
// order, and the tasks are copied so that the result can be used after the lock is released.
std::vector<Task> Tasks::ListLocked() const {
  std::vector<Task> out;
  out.reserve(order_.size());
  for (const auto& id : order_) {
    auto it = active_.find(id);
    if (it != active_.end()) out.push_back(it->second);
  }
  return out;
}

void Tasks::TellLocked() {
  // Saves copying the whole list when nobody listens; a later subscriber still gets the current
  // list from Subscribe.
  if (watchers_.Subscribers() == 0) return;
  watchers_.Publish(ListLocked());
}

void Tasks::Set(Task task) {
  if (task.ID.empty()) return;
  std::lock_guard lock(mu_);
  auto it = active_.find(task.ID);
  if (it == active_.end()) {
    order_.push_back(task.ID);
    active_.emplace(task.ID, std::move(task));
  } else {
    it->second = std::move(task);
  }
  TellLocked();
}

void Tasks::Remove(const std::string& id) {
  Task gone;  // its hook is destroyed outside the lock
  {
    std::lock_guard lock(mu_);
    auto it = active_.find(id);
    if (it == active_.end()) return;
    gone = std::move(it->second);
    active_.erase(it);
    std::erase(order_, id);
    TellLocked();
  }
}

bool Tasks::Cancel(const std::string& id) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    auto it = active_.find(id);
    if (it == active_.end() || !it->second.Cancel) return false;
    // Copied, because the hook may call Remove, which destroys the stored function while this one
    // is still running. It runs after the block for the same reason: Remove takes mu_, which is
    // not recursive.
    hook = it->second.Cancel;
  }
  hook();
  return true;
}

void Tasks::Clear() {
  // Declared before the lock, so it is destroyed after mu_ is released, and the hooks in it with
  // it.
  std::unordered_map<std::string, Task> gone;
  std::lock_guard lock(mu_);
  if (active_.empty()) return;
  gone.swap(active_);
  order_.clear();
  TellLocked();
}

std::vector<Task> Tasks::List() const {
  std::lock_guard lock(mu_);
  return ListLocked();
}

TaskWatch Tasks::Subscribe(const base::Context& ctx) {
  // Taking the list and joining under one hold of mu_ means no change can fall between the first
  // list and the published ones.
  std::lock_guard lock(mu_);
  return watchers_.Subscribe(ctx, ListLocked());
}

namespace {

// Tells a quiet moment (the reader's own context ended) from the end of the
// watch (its context ended, or the task list went away).
class Feed final : public port::window::TaskFeed {
 public:
  Feed(TaskWatch watch, base::Context watch_ctx) : watch_(std::move(watch)), watch_ctx_(std::move(watch_ctx)) {}

  // An outer nullopt from the watch means ctx ended and the feed can be read again; an inner one
  // means the watch is over. Both reach the caller as nullopt, so closed_ keeps the difference for
  // Closed.
  std::optional<std::vector<Task>> Next(const base::Context& ctx) override {
    auto list = watch_.Next(ctx);
    if (!list) return std::nullopt;  // the reader's context ended
    if (!list->has_value()) closed_ = true;
    return std::move(*list);
  }
  // The context is asked as well, so the feed counts as closed even before a Next has met the end.
  bool Closed() const override { return closed_.load() || watch_ctx_.Done(); }

 private:
  TaskWatch watch_;
  base::Context watch_ctx_;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::shared_ptr<port::window::TaskFeed> Tasks::Watch(const base::Context& ctx) {
  return std::make_shared<Feed>(Subscribe(ctx), ctx);
}

void ConnectionNoticeTasks::Execute(const SetAside& aside) {
  const char* about = nullptr;
  switch (aside.Reason) {
    case FailureReason::kKeyRejected:
      about = "%s rejected the key, so %s answered.";
      break;
    case FailureReason::kPaymentRequired:
      about = "%s needs payment, so %s answered.";
      break;
    case FailureReason::kRateLimited:
      about = "%s hit its rate limit, so %s answered.";
      break;
    case FailureReason::kInvalidRequest:
      about = "%s refused the request, so %s answered.";
      break;
    default:
      about = "%s is not available, so %s answered.";
      break;
  }
  Task t;
  // Built from connection and reason alone: the same pair again replaces its notice, while another
  // reason for that connection adds a second one.
  t.ID = base::Sprintf("connection set aside %s %s", aside.ConnectionID,
                       std::string(domain::connection::String(aside.Reason)));
  t.Title = "Another connection answered";
  const base::FormatArg args[] = {base::FormatArg(aside.ConnectionName), base::FormatArg(aside.NextName)};
  t.About = base::VFormat(about, args);
  t.Kind = domain::task::TaskKind::kNotice;
  tasks_.Set(std::move(t));
}

void DependencyTasks::Execute(const domain::plugin::DependencyRequirement& requirement,
                              const domain::plugin::DependencyStatus& status, std::function<void()> cancel) {
  // One ID for the whole download, so progress and failure overwrite the same row and kReady or
  // kMissing can find it to remove it.
  const std::string id = "provision:" + requirement.ID;
  switch (status.State) {
    case DependencyState::kReady:
    case DependencyState::kMissing:
      tasks_.Remove(id);
      return;
    case DependencyState::kProvisioning:
    case DependencyState::kFailed: {
      Task t;
      t.ID = id;
      // Named by what is fetched, not by its digest; a failed fetch says so.
      const std::string name = domain::plugin::DependencyName(requirement);
      t.Title = status.State == DependencyState::kFailed ? "Could not download " + name : "Downloading " + name;
      t.Count = status.BytesDownloaded;
      t.Total = status.BytesTotal;
      t.Error = status.Error;
      t.Unit = domain::task::TaskUnit::kBytes;
      t.Cancel = std::move(cancel);
      tasks_.Set(std::move(t));
      return;
    }
    // Any other state leaves an existing row untouched.
    default:
      return;
  }
}

}  // namespace quorl::core::kernel::usecase::tasks
