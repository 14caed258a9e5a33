/*
 * Keeps callbacks in a map ordered by due time and runs them on one thread, which sleeps on a
 * condition variable while the map is empty and otherwise on the clock until the first entry is
 * due. After and the destructor change the map or the closed flag under the lock, then rouse
 * whichever sleep is under way. The thread shares ownership of Core, so the state outlives a
 * Timers destroyed from a callback.
 */
#include "base/timers.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace quorl::base {

struct Timers::Core {
  std::shared_ptr<Clock> clock;
  std::mutex mu;
  std::condition_variable changed;
  bool is_closed = false;
  uint64_t next = 0;
  // By due time, then by order of scheduling.
  std::map<std::pair<Time, uint64_t>, std::function<void()>> due;
  CancelFunc wake;  // ends the wait on the clock; set while it waits

  void Loop(const Context& ctx) {
    std::unique_lock lock(mu);
    while (!is_closed && !ctx.Done()) {
      if (due.empty()) {
        changed.wait(lock, [this, &ctx] { return is_closed || ctx.Done() || !due.empty(); });
        continue;
      }
      const auto first = due.begin();
      const Time when = first->first.first;
      if (clock->Now() >= when) {
        std::function<void()> fn = std::move(first->second);
        // From here its CancelTimer finds no key and returns false, though fn has yet to run.
        due.erase(first);
        lock.unlock();
        fn();
        fn = nullptr;  // let go of what it holds without the lock
        lock.lock();
        continue;
      }
      auto [wait, stop] = WithCancel(ctx);
      // Set before the lock is released, so an After that gets in next can cut this wait short.
      wake = stop;
      lock.unlock();
      (void)clock->At(when).Wait(wait);
      stop();
      lock.lock();
      wake = nullptr;
    }
    due.clear();
  }
};

Timers::Timers(std::shared_ptr<Clock> clock) : core_(std::make_shared<Core>()) {
  core_->clock = clock ? std::move(clock) : std::make_shared<RealClock>();
  threads_.Go([core = core_](const Context& ctx) { core->Loop(ctx); });
}

Timers::~Timers() {
  {
    std::lock_guard lock(core_->mu);
    core_->is_closed = true;
    if (core_->wake) core_->wake();
  }
  core_->changed.notify_all();
  threads_.Close();
}

CancelTimer Timers::After(std::chrono::nanoseconds d, std::function<void()> fn) {
  Core& c = *core_;
  std::lock_guard lock(c.mu);
  const auto key = std::make_pair(c.clock->Now().Add(d), c.next++);
  // Only a new earliest entry shortens the sleep: with 3s waiting, 1s wakes the thread, but 2s
  // after that does not.
  const bool is_first = c.due.empty() || key < c.due.begin()->first;
  c.due.emplace(key, std::move(fn));
  if (is_first) {
    if (c.wake) c.wake();
    c.changed.notify_all();
  }
  // A weak pointer lets a handle outlive the timers; it then returns false.
  return [weak = std::weak_ptr(core_), key] {
    auto core = weak.lock();
    if (!core) return false;
    std::lock_guard lock(core->mu);
    return core->due.erase(key) > 0;
  };
}

Clock& Timers::GetClock() const { return *core_->clock; }

size_t Timers::Pending() const {
  std::lock_guard lock(core_->mu);
  return core_->due.size();
}

}  // namespace quorl::base
