/*
 * Keeps a flag under a mutex in state shared by all copies; Fire sets it once and wakes the
 * threads blocked in Wait.
 */
#include "base/signal.h"

#include <condition_variable>
#include <mutex>

#include "base/wait.h"

namespace quorl::base {

struct Signal::State {
  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;
};

Signal::Signal() : state_(std::make_shared<State>()) {}

void Signal::Fire() const {
  {
    std::lock_guard lock(state_->mu);
    // The flag is never reset, so a repeated call has nobody left to wake.
    if (state_->fired) return;
    state_->fired = true;
  }
  // Every waiter may proceed, so waking just one would leave the others blocked.
  state_->cv.notify_all();
}

bool Signal::Fired() const {
  std::lock_guard lock(state_->mu);
  return state_->fired;
}

Result<void> Signal::Wait(const Context& ctx) const {
  std::unique_lock lock(state_->mu);
  if (WaitUntil(ctx, lock, state_->cv, state_, [this] { return state_->fired; })) return Ok();
  return Fail(ctx.Err());
}

}  // namespace quorl::base
