/*
 * Runs a function periodically on one thread that shares its state with the returned stop
 * function; the mutex guards the stop flag and the last failure.
 */
#include "plugin/agents/ticker/ticker.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quorl::plugin::agents::ticker {

std::function<base::Result<void>()> Start(std::chrono::nanoseconds interval, std::function<base::Result<void>()> fn) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool stopping = false;
    base::Error failed;
    std::thread task;
    std::once_flag once;
  };
  auto state = std::make_shared<State>();
  state->task = std::thread([state, interval, fn = std::move(fn)] {
    auto next = std::chrono::steady_clock::now() + interval;
    std::unique_lock lock(state->mu);
    for (;;) {
      if (state->cv.wait_until(lock, next, [&] { return state->stopping; })) return;
      // Counting from the previous deadline keeps the ticks from drifting; after a slow fn,
      // overdue ticks follow at once.
      next += interval;
      // fn runs unlocked, so stop can set its flag meanwhile.
      lock.unlock();
      auto result = fn();
      lock.lock();
      if (!result) state->failed = result.error();
    }
  });
  return [state]() -> base::Result<void> {
    // One caller joins the thread; concurrent callers wait here until it has ended.
    std::call_once(state->once, [&] {
      {
        std::lock_guard lock(state->mu);
        state->stopping = true;
      }
      state->cv.notify_all();
      state->task.join();
    });
    std::lock_guard lock(state->mu);
    if (state->failed) return base::Fail(state->failed);
    return base::Ok();
  };
}

}  // namespace quorl::plugin::agents::ticker
