#include "plugin/sdk/clock/clock.h"

namespace quorl::plugin::sdk::clock {

base::Clock& System() {
  // Leaked on purpose: background tasks may still read it while the
  // process's statics are destroyed.
  static base::RealClock* const clock = new base::RealClock();
  return *clock;
}

}  // namespace quorl::plugin::sdk::clock
