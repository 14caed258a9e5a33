// Callbacks that run once after a while on an injected clock (expiries,
// graces, heartbeats), so that a test moves their time with a FakeClock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/threads.h"

namespace quorl::base {

// Stops a timer; true when it was still pending and now never runs.
using CancelTimer = std::function<bool()>;

// One thread runs every due callback in turn, earliest first, without any
// lock of its own held: a callback may take its owner's lock and schedule
// more. A callback that is cancelled after it was taken from the queue still
// runs, so each checks under its owner's lock that it is still current.
class Timers {
 public:
  // clock null: the machine's.
  explicit Timers(std::shared_ptr<Clock> clock = nullptr);
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;
  // Drops the pending callbacks unrun and waits for one that runs, unless
  // called from a callback.
  ~Timers();

  CancelTimer After(std::chrono::nanoseconds d, std::function<void()> fn);
  base::Clock& GetClock() const;
  size_t Pending() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  Threads threads_;  // last: closed before the core goes
};

}  // namespace quorl::base
