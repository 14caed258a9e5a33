// A one-shot signal: fired once, waited on by any number of threads.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/result.h"

namespace quorl::base {

// A cheap handle: copies share one signal, so a copy can be handed to the
// thread that fires it.
class Signal {
 public:
  Signal();

  // Fires the signal and wakes every waiter; later calls do nothing.
  void Fire() const;
  bool Fired() const;

  // Blocks until the signal fires, or fails with ctx.Err() when ctx ends
  // first. A signal fired already succeeds at once, whatever ctx says.
  Result<void> Wait(const Context& ctx) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quorl::base
