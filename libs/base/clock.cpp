#include "base/clock.h"

namespace quorl::base {

Time RealClock::Now() const { return Time::Now(); }

Timer RealClock::After(std::chrono::nanoseconds d) {
  Signal fired;
  if (d <= std::chrono::nanoseconds::zero()) {
    fired.Fire();
    return Timer(fired);
  }
  // A context with a deadline already has a timer thread behind it; its end
  // fires the signal. Dropping the last Timer drops the context, which takes
  // the deadline off that thread.
  struct Source {
    Context ctx;
    DoneRegistration fire;
  };
  auto source = std::make_shared<Source>(Source{WithTimeout(Context::Background(), d).first, {}});
  source->fire = source->ctx.OnDone([fired] { fired.Fire(); });
  return Timer(fired, std::move(source));
}

Clock& MachineClock() {
  static RealClock* const clock = new RealClock();
  return *clock;
}

}  // namespace quorl::base
