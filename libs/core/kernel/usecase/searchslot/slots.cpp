/*
 * Hands out a fixed number of places and queues the callers that find none. Acquire takes a free
 * place when both queues are empty, else it queues a signal and waits on it outside mu_. Release
 * fires the oldest signal, interactive ones first, and raises free_ when nobody waits.
 */
#include "core/kernel/usecase/searchslot/slots.h"

#include <algorithm>

namespace quorl::core::kernel::usecase::searchslot {

namespace {

// Removes the waiter's signal; true when it was there.
template <typename Waiter>
bool Take(std::deque<Waiter>& queue, uint64_t id) {
  auto it = std::find_if(queue.begin(), queue.end(), [&](const Waiter& w) { return w.id == id; });
  if (it == queue.end()) return false;
  queue.erase(it);
  return true;
}

}  // namespace

base::Result<void> Slots::Acquire(const base::Context& ctx, Priority priority) {
  base::Signal handed;
  uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    if (free_ > 0 && interactive_.empty() && background_.empty()) {
      --free_;
      return base::Ok();
    }
    id = ++next_id_;
    (domain::modelcall::IsInteractive(priority) ? interactive_ : background_).push_back(Waiter{id, handed});
  }
  if (steps_ != nullptr) steps_->Queued();
  if (handed.Wait(ctx)) return base::Ok();
  if (steps_ != nullptr) steps_->Leaving();
  bool left = false;
  {
    std::lock_guard lock(mu_);
    // Release fires a signal and pops its waiter under one lock, so an id found in neither queue
    // means that a place was already handed to this caller.
    left = Take(interactive_, id) || Take(background_, id);
  }
  // A release handed this waiter a place as its context ended: pass it on.
  if (!left) Release();
  return base::Fail(ctx.Err());
}

void Slots::Release() {
  std::lock_guard lock(mu_);
  for (auto* queue : {&interactive_, &background_}) {
    if (!queue->empty()) {
      queue->front().handed.Fire();
      queue->pop_front();
      return;
    }
  }
  ++free_;
}

int64_t Slots::Free() const {
  std::lock_guard lock(mu_);
  return free_;
}

size_t Slots::Waiting() const {
  std::lock_guard lock(mu_);
  return interactive_.size() + background_.size();
}

}  // namespace quorl::core::kernel::usecase::searchslot
