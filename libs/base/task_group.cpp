#include "base/task_group.h"

#include <utility>

namespace quorl::base {

TaskGroup::TaskGroup(const Context& parent, int max_running)
    : TaskGroup(WithCancelCause(parent), max_running) {}

TaskGroup::TaskGroup(std::pair<Context, CancelCauseFunc> ctx, int max_running)
    : ctx_(std::move(ctx.first)), cancel_(std::move(ctx.second)), max_running_(max_running) {}

TaskGroup::~TaskGroup() { (void)Wait(); }

void TaskGroup::Go(Task task) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(task));
  if (max_running_ <= 0 || workers_ < max_running_) {
    ++workers_;
    threads_.emplace_back([this] { Work(); });
  }
}

void TaskGroup::Work() {
  std::unique_lock lock(mu_);
  while (!queue_.empty()) {
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    Error failure;
    if (ctx_.Done()) {
      failure = ctx_.Cause();
    } else if (auto result = task(ctx_); !result) {
      failure = std::move(result).error();
    }
    task = nullptr;  // what the task holds is released outside the lock
    lock.lock();
    if (failure && !first_failure_) {
      first_failure_ = failure;
      lock.unlock();
      cancel_(failure);
      lock.lock();
    }
  }
  --workers_;
  if (workers_ == 0) idle_.notify_all();
}

Result<void> TaskGroup::Wait() {
  std::vector<std::thread> threads;
  Error failure;
  {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return workers_ == 0; });
    threads.swap(threads_);
    failure = first_failure_;
  }
  // Every worker has left its loop; joining only lets the threads end.
  for (std::thread& t : threads) t.join();
  cancel_(Error());
  if (failure) return Fail(failure);
  return Ok();
}

}  // namespace quorl::base
