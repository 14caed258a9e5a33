// An injectable clock, so code that reads the time or waits for it can be
// tested with a clock that moves only when the test says
// (base::testing::FakeClock).
#pragma once

#include <chrono>
#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "base/signal.h"
#include "base/time.h"

namespace quorl::base {

// What Clock::After returns: fires once its time has come. Copies share it;
// once every copy is gone, the clock may forget it.
class Timer {
 public:
  // For Clock implementations: source is kept alive as long as the timer.
  explicit Timer(Signal fired, std::shared_ptr<void> source = nullptr)
      : fired_(std::move(fired)), source_(std::move(source)) {}

  bool Fired() const { return fired_.Fired(); }
  // Blocks until the timer fires, or fails with ctx.Err() when ctx ends first.
  Result<void> Wait(const Context& ctx) const { return fired_.Wait(ctx); }

 private:
  Signal fired_;
  std::shared_ptr<void> source_;
};

class Clock {
 public:
  virtual ~Clock() = default;

  virtual Time Now() const = 0;
  // A timer that fires once d has passed on this clock; at once when d <= 0.
  virtual Timer After(std::chrono::nanoseconds d) = 0;
  // A timer that fires once this clock reads when; at once when it does
  // already. A fake clock fires it at exactly that time, however late it was
  // asked for.
  virtual Timer At(Time when) { return After(when.Sub(Now())); }

  // Waits d on this clock, or fails with ctx.Err() when ctx ends first.
  Result<void> Sleep(const Context& ctx, std::chrono::nanoseconds d) { return After(d).Wait(ctx); }
};

// The machine's clock: wall time for Now, monotonic time for After.
class RealClock final : public Clock {
 public:
  Time Now() const override;
  Timer After(std::chrono::nanoseconds d) override;
};

// The process's one machine clock, for code that is handed none. It lasts
// past the destruction of statics: background tasks may still read it as
// the process ends.
Clock& MachineClock();

}  // namespace quorl::base
