#include "platform/webshell/clock.h"

namespace quorl::platform::webshell {

base::Clock& SystemClock() { return base::MachineClock(); }

base::Result<void> Wait(const base::Context& ctx, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return base::ToResult(ctx.Err());
  // The timer goes with the wait, on every way out.
  return SystemClock().After(d).Wait(ctx);
}

}  // namespace quorl::platform::webshell
