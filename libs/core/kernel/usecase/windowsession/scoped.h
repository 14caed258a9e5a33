// What ends with a scope: a context limited in time on an injected clock
// (so tests move the time instead of waiting for it).
#pragma once

#include <chrono>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "base/context.h"

namespace quorl::core::kernel::usecase::windowsession {

// A child of a context that also ends once a time has passed on a clock.
class TimeLimit {
 public:
  TimeLimit(const base::Context& parent, base::Clock& clock, std::chrono::nanoseconds limit) {
    auto [ctx, cancel] = base::WithCancel(parent);
    ctx_ = ctx;
    cancel_ = cancel;
    base::Timer timer = clock.After(limit);
    waiter_ = std::thread([timer, ctx, cancel] {
      if (timer.Wait(ctx)) cancel();
    });
  }
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;
  ~TimeLimit() {
    cancel_();
    waiter_.join();
  }

  const base::Context& ctx() const { return ctx_; }

 private:
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  std::thread waiter_;
};

}  // namespace quorl::core::kernel::usecase::windowsession
