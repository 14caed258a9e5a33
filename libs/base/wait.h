// Waiting on a condition variable while also watching a Context.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/context.h"

namespace quorl::base {

// Waits on cv until ready() holds (true) or ctx ends first (false). lock holds
// the mutex that guards ready() on entry and again on return; it is released
// for a moment while the wake-up is registered, so ready() is checked afresh.
//
// The wake-up may run on the cancelling thread after this returns, so it keeps
// owner alive: owner must own the mutex and cv.
template <typename Ready>
bool WaitUntil(const Context& ctx, std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
               std::shared_ptr<void> owner, Ready ready) {
  if (ready()) return true;
  if (ctx.Done()) return false;
  // Registered without the lock: a context that ended meanwhile runs the
  // wake-up on this thread at once, and the wake-up takes the lock.
  lock.unlock();
  DoneRegistration wake = ctx.OnDone([owner = std::move(owner), mu = lock.mutex(), cv = &cv] {
    // Taking the lock before notifying closes the gap between a waiter's
    // check and its sleep.
    std::lock_guard guard(*mu);
    cv->notify_all();
  });
  lock.lock();
  cv.wait(lock, [&] { return ready() || ctx.Done(); });
  return ready();
}

}  // namespace quorl::base
