// The clock that plugin code receives wherever it needs the current time.
// Code takes a base::Clock& and is handed System() in the program and a
// base::testing::FakeClock in its tests.
#pragma once

#include "base/clock.h"

namespace quorl::plugin::sdk::clock {

// The machine's clock: wall time for Now, monotonic time for timers. One
// for the process, never destroyed, so it may be lent to anything.
base::Clock& System();

}  // namespace quorl::plugin::sdk::clock
