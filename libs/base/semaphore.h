// A counting semaphore whose waits end with their Context.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/result.h"

namespace quorl::base {

// Places that callers hold one at a time. Copies share the places, so a
// copy can be handed to the task that gives its place back.
class Semaphore {
 public:
  // places below 0 count as 0.
  explicit Semaphore(int64_t places);

  // Takes a place, waiting while none is free; fails with ctx.Err() when ctx
  // ends first, and then holds nothing.
  Result<void> Acquire(const Context& ctx) const;
  // Takes a place when one is free now.
  bool TryAcquire() const;
  // Gives one held place back.
  void Release() const;
  // Places free now.
  int64_t Available() const;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable freed;
    int64_t free = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace quorl::base
