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

#include "base/context.h"
#include "base/result.h"
#include "base/signal.h"
#include "core/kernel/domain/modelcall/priority.h"

namespace quorl::core::kernel::usecase::modelcall {

inline constexpr std::chrono::seconds kInteractiveWait{60};
inline constexpr std::chrono::seconds kBackgroundWait{600};

class Queues {
 public:
  // Waits the duration or until ctx ends (then ctx's error): the clock's Sleep.
  using WaitFunc = std::function<base::Result<void>(const base::Context&, std::chrono::nanoseconds)>;
  using Release = std::function<void()>;

  explicit Queues(WaitFunc wait) : wait_(std::move(wait)) {}

  // A place on the connection; the caller calls the release function exactly
  // once when its call has ended. A capacity below 1 means no limit (no
  // line, nothing to wait for). Fails with ErrConnectionBusy or ctx's error.
  base::Result<Release> Acquire(const base::Context& ctx, const std::string& connection_id, int64_t capacity,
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

  Release MakeRelease(const std::string& connection_id);
  void ReleasePlace(const std::string& connection_id);
  void Grant(const std::string& connection_id);  // mu_ held
  base::Result<Release> Leave(const std::string& connection_id, const std::shared_ptr<Waiter>& waiter,
                              base::Error err, bool keep_if_granted);

  WaitFunc wait_;
  std::mutex mu_;
  std::map<std::string, Line> lines_;
};

}  // namespace quorl::core::kernel::usecase::modelcall
