// A clock for tests whose time moves only when the test advances it.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>

#include "base/clock.h"

namespace quorl::base::testing {

class FakeClock final : public Clock {
 public:
  // Starts at start; by default at 2024-01-01T00:00:00Z.
  explicit FakeClock(Time start = Time::FromUnixNanos(1'704'067'200'000'000'000));

  Time Now() const override;
  // Fires when Advance reaches now + d; at once when d <= 0.
  Timer After(std::chrono::nanoseconds d) override;
  // Fires when Advance reaches when; at once when now is there already.
  Timer At(Time when) override;

  // Moves the time forward by d (never back: d < 0 counts as 0) and fires
  // the timers that are due, earliest first, equal times in the order made.
  void Advance(std::chrono::nanoseconds d);

  // How many timers wait to fire, so a test can advance only once the code
  // under test has started waiting:
  //   ASSERT_TRUE(Eventually([&] { return clock.PendingTimers() == 1; }));
  size_t PendingTimers() const;

 private:
  mutable std::mutex mu_;
  Time now_;
  std::multimap<Time, Signal> timers_;
};

}  // namespace quorl::base::testing
