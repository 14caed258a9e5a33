/*
 * Hands out the process's machine clock by reference, creating nothing itself.
 */
#include "plugin/sdk/clock/clock.h"

namespace quorl::plugin::sdk::clock {

base::Clock& System() { return base::MachineClock(); }

}  // namespace quorl::plugin::sdk::clock
