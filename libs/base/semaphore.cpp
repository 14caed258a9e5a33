/*
 * Counts free places under a mutex in state shared by all copies; Acquire waits on the condition
 * variable that Release notifies.
 */
#include "base/semaphore.h"

#include "base/wait.h"

namespace quorl::base {

Semaphore::Semaphore(int64_t places) : state_(std::make_shared<State>()) { state_->free = places < 0 ? 0 : places; }

Result<void> Semaphore::Acquire(const Context& ctx) const {
  std::unique_lock lock(state_->mu);
  State& s = *state_;
  if (!WaitUntil(ctx, lock, s.freed, state_, [&s] { return s.free > 0; })) return Fail(ctx.Err());
  // Still under the lock that covered the check, so two takers cannot claim the same last place.
  --s.free;
  return Ok();
}

bool Semaphore::TryAcquire() const {
  std::lock_guard lock(state_->mu);
  if (state_->free <= 0) return false;
  --state_->free;
  return true;
}

void Semaphore::Release() const {
  {
    std::lock_guard lock(state_->mu);
    ++state_->free;
  }
  // One returned place can serve only one waiter.
  state_->freed.notify_one();
}

int64_t Semaphore::Available() const {
  std::lock_guard lock(state_->mu);
  return state_->free;
}

}  // namespace quorl::base
