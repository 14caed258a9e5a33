/*
 * Hands out a limited number of running places on each connection and parks the callers that find
 * none free. Acquire puts a waiter in its line and calls Grant, which moves waiters into places; a
 * place given back reaches Grant again through ReleasePlace, so each release serves the next
 * waiter. Counts and queues live in lines_ under mu_, while the waiting happens outside the lock
 * on the waiter's own signal. A line is erased once nothing runs or waits on it.
 */
#include "core/kernel/usecase/modelcall/queues.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/kernel/domain/connection/connection.h"

namespace quorl::core::kernel::usecase::modelcall {
namespace {

namespace dc = domain::connection;

template <typename T>
void RemoveOne(std::deque<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item) {
  const auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}

}  // namespace

base::Result<Place> Queues::Acquire(const base::Context& ctx, const std::string& connection_id, int64_t capacity,
                                    domain::modelcall::Priority priority) {
  if (capacity < 1) return Place();
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(mu_);
    Line& line = lines_[connection_id];
    // The newest call's capacity applies to the whole line. Lowering it takes no place back; it
    // only holds off grants until running has dropped below it.
    line.capacity = capacity;
    (domain::modelcall::IsInteractive(priority) ? line.interactive : line.background).push_back(waiter);
    // The caller queues even when a place is free, so it cannot overtake earlier waiters of its
    // own priority.
    Grant(connection_id);
    if (waiter->is_ready) return HeldPlace(connection_id);
  }

  // The wait timer: a task of its own that ends before Acquire returns.
  auto [timer_ctx, stop_timer] = base::WithCancel(ctx);
  std::atomic<bool> timer_fired{false};
  const auto limit = domain::modelcall::IsInteractive(priority) ? std::chrono::nanoseconds(kInteractiveWait)
                                                                 : std::chrono::nanoseconds(kBackgroundWait);
  std::thread timer([&, tctx = timer_ctx] {
    if (clock_.Sleep(tctx, limit)) {
      // Set before the wake, so the woken caller can tell a timeout from a grant.
      timer_fired = true;
      waiter->wake.Fire();
    }
  });
  auto on_done = ctx.OnDone([w = waiter] { w->wake.Fire(); });
  (void)waiter->wake.Wait(base::Context::Background());
  on_done.Stop();
  // Cancelling ends the sleep early, so the join need not last the whole limit. The join must come
  // before any return, as the thread uses this call's locals by reference.
  stop_timer();
  timer.join();

  if (ctx.Done()) return Leave(connection_id, waiter, ctx.Err(), false);
  if (timer_fired) return Leave(connection_id, waiter, dc::ErrConnectionBusy(), true);
  return HeldPlace(connection_id);
}

void Queues::Grant(const std::string& connection_id) {
  const auto it = lines_.find(connection_id);
  if (it == lines_.end()) return;
  Line& line = it->second;
  // One call may start several waiters: with running 1 and a capacity raised to 3, two are
  // granted.
  while (line.running < line.capacity) {
    auto& list = !line.interactive.empty() ? line.interactive : line.background;
    if (list.empty()) break;
    std::shared_ptr<Waiter> next = list.front();
    list.pop_front();
    ++line.running;
    next->is_ready = true;
    next->wake.Fire();
  }
  if (line.interactive.empty() && line.background.empty() && line.running == 0) lines_.erase(it);
}

Place Queues::HeldPlace(const std::string& connection_id) {
  return Place([this, connection_id] { ReleasePlace(connection_id); });
}

void Queues::ReleasePlace(const std::string& connection_id) {
  std::lock_guard lock(mu_);
  const auto it = lines_.find(connection_id);
  if (it == lines_.end()) return;
  --it->second.running;
  Grant(connection_id);
}

base::Result<Place> Queues::Leave(const std::string& connection_id, const std::shared_ptr<Waiter>& waiter,
                                  base::Error err, bool keep_if_granted) {
  {
    std::lock_guard lock(mu_);
    // is_ready is read under mu_, where Grant sets it, so the waiter is either still queued or
    // already counted in running.
    if (!waiter->is_ready) {
      const auto it = lines_.find(connection_id);
      if (it != lines_.end()) {
        RemoveOne(it->second.interactive, waiter);
        RemoveOne(it->second.background, waiter);
        if (it->second.interactive.empty() && it->second.background.empty() && it->second.running == 0) {
          lines_.erase(it);
        }
      }
      return base::Fail(err);
    }
  }
  // Granted between the event and the lock.
  if (keep_if_granted) return HeldPlace(connection_id);
  // Takes mu_ itself, so it must run after the block above has let go of the lock.
  ReleasePlace(connection_id);
  return base::Fail(err);
}

bool Queues::HasLine(const std::string& connection_id) {
  std::lock_guard lock(mu_);
  return lines_.contains(connection_id);
}

}  // namespace quorl::core::kernel::usecase::modelcall
