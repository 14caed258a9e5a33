// Search slots: at most a few kept search runs evaluate at a time; a freed
// place goes to the oldest interactive waiter, else to the oldest other one,
// and never passes through the free count while someone waits, so a
// newcomer cannot overtake a waiter.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "base/context.h"
#include "base/result.h"
#include "base/signal.h"
#include "core/kernel/domain/modelcall/priority.h"

namespace quorl::core::kernel::usecase::searchslot {

using domain::modelcall::Priority;

// Points where tests step in; each does nothing unless overridden.
class Steps {
 public:
  virtual ~Steps() = default;
  // A caller has joined a queue and is about to wait.
  virtual void Queued() {}
  // A waiter's context ended; it is about to leave its queue.
  virtual void Leaving() {}
};

class Slots {
 public:
  // steps, lent, may be null.
  explicit Slots(int64_t places, Steps* steps = nullptr) : free_(places < 0 ? 0 : places), steps_(steps) {}
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // Holds a place once this returns success; fails with ctx.Err() when ctx
  // ends first, holding none.
  base::Result<void> Acquire(const base::Context& ctx, Priority priority);
  // Gives a held place back.
  void Release();

  // Places neither held nor promised, and the callers waiting.
  int64_t Free() const;
  size_t Waiting() const;

 private:
  struct Waiter {
    uint64_t id = 0;
    base::Signal handed;  // fired when a place is handed over
  };

  mutable std::mutex mu_;
  int64_t free_;
  uint64_t next_id_ = 0;
  std::deque<Waiter> interactive_;
  std::deque<Waiter> background_;
  Steps* steps_;
};

}  // namespace quorl::core::kernel::usecase::searchslot
