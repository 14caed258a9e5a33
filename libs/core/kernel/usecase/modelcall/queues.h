// Per-connection call queues: a connection may limit how many calls run on
// it at once. Waiting calls are served interactive first, then background,
// each in arrival order, and give up after 60 s (interactive) or 600 s
// (background) with "the connection stayed busy".
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/hold.h"
#include "base/result.h"
#include "base/signal.h"
#include "core/kernel/domain/modelcall/priority.h"

namespace quorl::core::kernel::usecase::modelcall {

inline constexpr std::chrono::seconds kInteractiveWait{60};
inline constexpr std::chrono::seconds kBackgroundWait{600};

// A place on a connection, given back once: by Release or when it goes. An
// empty one (a connection without limit, or moved from) holds nothing.
using Place = base::Hold;

class Queues {
 public:
  // Waits are timed on clock (lent; outlives the queues and every place).
  explicit Queues(base::Clock& clock) : clock_(clock) {}

  // A place on the connection, held until the caller's call has ended. A
  // capacity below 1 means no limit (no line, nothing to wait for). Fails
  // with ErrConnectionBusy or ctx's error.
  base::Result<Place> Acquire(const base::Context& ctx, const std::string& connection_id, int64_t capacity,
                              domain::modelcall::Priority priority);

  // Whether the connection has a line now (calls running or waiting).
  bool HasLine(const std::string& connection_id);

 private:
  struct Waiter {
    base::Signal wake;  // fired by the grant (and by the timer or the context)
    bool is_ready = false;
  };
  struct Line {
    int64_t capacity = 0;
    int64_t running = 0;
    std::deque<std::shared_ptr<Waiter>> interactive;
    std::deque<std::shared_ptr<Waiter>> background;
  };

  // A place that gives itself back here when it goes.
  Place HeldPlace(const std::string& connection_id);
  void ReleasePlace(const std::string& connection_id);
  void Grant(const std::string& connection_id);  // mu_ held
  base::Result<Place> Leave(const std::string& connection_id, const std::shared_ptr<Waiter>& waiter, base::Error err,
                            bool keep_if_granted);

  base::Clock& clock_;
  std::mutex mu_;
  std::map<std::string, Line> lines_;
};

}  // namespace quorl::core::kernel::usecase::modelcall
