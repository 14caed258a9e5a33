// A periodic runner: fn at every tick on a task of its own.
#pragma once

#include <chrono>
#include <functional>

#include "base/result.h"

namespace quorl::plugin::agents::ticker {

// Calls fn every interval until the returned stop is called. stop ends the
// task (a running fn finishes first) and gives the last failure of fn, which
// a later success does not clear; any number of calls from any thread.
std::function<base::Result<void>()> Start(std::chrono::nanoseconds interval, std::function<base::Result<void>()> fn);

}  // namespace quorl::plugin::agents::ticker
