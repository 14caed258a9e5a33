/*
 * Keeps the time and a map of waiting signals, ordered by due time, under one mutex. After and At
 * either fire a signal at once or file it there, and return a Timer on it. Advance moves the time,
 * takes out the signals now due and fires them.
 */
#include "base/testing/fake_clock.h"

#include <vector>

namespace quorl::base::testing {

FakeClock::FakeClock(Time start) : now_(start) {}

Time FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

Timer FakeClock::After(std::chrono::nanoseconds d) {
  Signal fired;
  if (d <= std::chrono::nanoseconds::zero()) {
    fired.Fire();
    return Timer(fired);
  }
  std::lock_guard lock(mu_);
  timers_.emplace(now_.Add(d), fired);
  return Timer(fired);
}

Timer FakeClock::At(Time when) {
  Signal fired;
  std::lock_guard lock(mu_);
  if (when <= now_) {
    fired.Fire();
    return Timer(fired);
  }
  timers_.emplace(when, fired);
  return Timer(fired);
}

void FakeClock::Advance(std::chrono::nanoseconds d) {
  std::vector<Signal> due;
  {
    std::lock_guard lock(mu_);
    if (d > std::chrono::nanoseconds::zero()) now_ = now_.Add(d);
    // upper_bound also takes in timers due exactly at now_.
    const auto end = timers_.upper_bound(now_);
    for (auto it = timers_.begin(); it != end; ++it) due.push_back(it->second);
    timers_.erase(timers_.begin(), end);
  }
  // Fired with mu_ released, so that code a signal wakes can use the clock at once.
  for (const Signal& s : due) s.Fire();
}

size_t FakeClock::PendingTimers() const {
  std::lock_guard lock(mu_);
  return timers_.size();
}

}  // namespace quorl::base::testing
