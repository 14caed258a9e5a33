#include "base/task_group.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace quorl::base {

namespace {

// The threads every group's workers run on, kept a while once idle: a search
// starts several groups of short tasks, and a thread made and joined for
// each costs more than many of the tasks. A job never waits for a thread (a
// new one starts when none is idle), so tasks that wait on one another
// cannot starve each other as in a fixed pool.
class Workers {
 public:
  static Workers& Get() {
    // Never destroyed: idle threads may still wait on it as the process exits.
    static Workers* const workers = new Workers;
    return *workers;
  }

  void Run(std::function<void()> job) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_) {
      std::thread([this] { Loop(); }).detach();
    } else {
      wake_.notify_one();
    }
  }

 private:
  // A thread idle this long ends.
  static constexpr auto kIdleFor = std::chrono::seconds(5);

  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (jobs_.empty()) {
        ++idle_;
        const bool woken = wake_.wait_for(lock, kIdleFor, [this] { return !jobs_.empty(); });
        --idle_;
        if (!woken) return;
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what the job holds goes before the thread waits again
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  size_t idle_ = 0;  // threads waiting for a job
};

}  // namespace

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
    Workers::Get().Run([this] { Work(); });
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
  // The last touch of the group: Wait may destroy it once the lock is free.
  --workers_;
  if (workers_ == 0) idle_.notify_all();
}

Result<void> TaskGroup::Wait() {
  Error failure;
  {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return workers_ == 0; });
    failure = first_failure_;
  }
  cancel_(Error());
  if (failure) return Fail(failure);
  return Ok();
}

}  // namespace quorl::base
