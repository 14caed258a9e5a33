// Threads an object owns: each task runs on a thread of its own, and Close
// (or the destructor) refuses further tasks, ends the tasks' context and
// waits for those under way. A member declared after everything its tasks
// touch therefore lets no task outlive what it reaches.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "base/context.h"

namespace quorl::base {

//   class Watcher {
//     ...
//     Threads threads_;  // last: closed before the members its tasks use go
//   };
//   threads_.Go([this](const Context& ctx) { Watch(ctx); });
class Threads {
 public:
  Threads();
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  // Closes.
  ~Threads();

  // Runs task on a new thread with a context that ends at Close; false, and
  // the task is dropped unrun, once closed.
  bool Go(std::function<void(const Context& ctx)> task);

  // Refuses further tasks and ends their context, without waiting for them:
  // an owner that must serve its tasks' last calls meanwhile (a loop of its
  // own) stops them so, serves until Running is 0, then Closes.
  void Stop();

  // Refuses further tasks, ends their context and waits until every task has
  // returned and released what it captured. Called from one of its own
  // tasks, it waits for the others; that task's thread ends by itself and
  // touches nothing of the owner after its task returns.
  void Close();

  // Tasks that have not returned yet.
  size_t Running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quorl::base
