// The watch of the health and process services: every new value goes out at
// once, and while nothing changes the last one goes out again each period,
// so that the page notices a backend that went away. The period restarts
// with every new value.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "base/threads.h"

namespace quorl::core::kernel::adapter::window::healthsvc {

// next: the subscription's next value, none once it closed, failing when
// its context ends. send: one message. Returns when ctx ends or the
// subscription closes (no error) or a send fails (its error).
template <typename T>
base::Result<void> Repeat(const base::Context& ctx, base::Clock& clock, std::chrono::nanoseconds period, T last,
                          const std::function<base::Result<std::optional<T>>(const base::Context&)>& next,
                          const std::function<base::Result<void>(const T&)>& send) {
  std::mutex mu;
  base::Time due = clock.Now().Add(period);
  int ticks = 0;
  base::CancelFunc interrupt;  // ends the wait for a value
  base::CancelFunc rearm;      // ends the ticker's wait for its due time
  base::Threads ticker;
  ticker.Go([&](const base::Context& stop) {
    while (!stop.Done()) {
      base::Time at;
      auto [wait, cancel] = base::WithCancel(stop);
      {
        std::lock_guard lock(mu);
        at = due;
        rearm = cancel;
      }
      const bool fired = static_cast<bool>(clock.At(at).Wait(wait));
      std::lock_guard lock(mu);
      rearm = nullptr;
      if (!fired || due != at) continue;  // stopped, or restarted by a value
      due = at.Add(period);
      ++ticks;
      if (interrupt) interrupt();
    }
  });
  const base::Context& call = ctx;
  for (;;) {
    bool repeat = false;
    base::Context wait = call;
    {
      std::lock_guard lock(mu);
      if (ticks > 0) {
        ticks = 0;
        repeat = true;
      } else {
        auto [child, cancel] = base::WithCancel(call);
        wait = child;
        interrupt = cancel;
      }
    }
    if (repeat) {
      QUORL_RETURN_IF_ERROR(send(last));
      continue;
    }
    auto value = next(wait);
    {
      std::lock_guard lock(mu);
      interrupt = nullptr;
    }
    if (call.Done()) return base::Ok();
    if (!value) continue;  // a tick
    if (!*value) return base::Ok();
    last = std::move(**value);
    {
      std::lock_guard lock(mu);
      due = clock.Now().Add(period);
      ticks = 0;
      if (rearm) rearm();
    }
    QUORL_RETURN_IF_ERROR(send(last));
  }
}

}  // namespace quorl::core::kernel::adapter::window::healthsvc
