// A group of tasks on threads of their own that stops at the first failure.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace quorl::base {

// Runs tasks on threads and waits for them all. The first task to fail
// cancels the group's context with its error as the cause, so the others can
// stop early; Wait reports that first failure.
//
//   TaskGroup group(ctx, 4);
//   for (const auto& path : paths) {
//     group.Go([&, path](const Context& ctx) { return Index(ctx, path); });
//   }
//   QUORL_RETURN_IF_ERROR(group.Wait());
class TaskGroup {
 public:
  using Task = std::function<Result<void>(const Context& ctx)>;

  // Tasks get a child of parent that also ends at the first failure and when
  // Wait returns. max_running > 0 bounds how many tasks run at once; the
  // others wait their turn in the order given.
  explicit TaskGroup(const Context& parent, int max_running = 0);
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Waits for the tasks.
  ~TaskGroup();

  // The context the tasks receive.
  const Context& context() const { return ctx_; }

  // Starts task, or queues it when max_running tasks are running; never
  // blocks. Tasks may start further tasks. A task whose turn comes after the
  // group's context ended is not run, and counts as failed with the
  // context's cause, so Wait never reports success for work left undone.
  void Go(Task task);

  // Waits until every task has finished; the first failure, if any. Ends the
  // group's context. Never call it from a task of the same group.
  Result<void> Wait();

 private:
  TaskGroup(std::pair<Context, CancelCauseFunc> ctx, int max_running);
  void Work();

  Context ctx_;
  CancelCauseFunc cancel_;
  const int max_running_;

  std::mutex mu_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  int workers_ = 0;  // workers still taking tasks from queue_
  Error first_failure_;
};

}  // namespace quorl::base
