// The machine's clock for the parts that take one: base's real clock, and a
// wait that a cancelled context ends at once, even for no time at all.
#pragma once

#include <chrono>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"

namespace quorl::platform::webshell {

// One per process; any thread may use it.
base::Clock& SystemClock();
// No time or less: the context's error at once (none while it lives).
// Otherwise waits d, or fails with the context's error as soon as it ends.
base::Result<void> Wait(const base::Context& ctx, std::chrono::nanoseconds d);

}  // namespace quorl::platform::webshell
