// Stand-ins for the pieces of a replacement that tests take over.
#pragma once

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/signal.h"
#include "shared/atomicfile/atomicfile.h"

namespace quorl::shared::atomicfile::testing {

// A mover that does what the test's callable says.
template <class F>
class MoveBy final : public Mover {
 public:
  explicit MoveBy(F move) : move_(std::move(move)) {}
  base::Result<void> Move(std::string_view from, std::string_view to) override { return move_(from, to); }

 private:
  F move_;
};

// A clock whose every wait ends at once, keeping the lengths asked for.
class NoWaitClock final : public base::Clock {
 public:
  base::Time Now() const override { return base::Time(); }
  base::Timer After(std::chrono::nanoseconds d) override {
    waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    base::Signal fired;
    fired.Fire();
    return base::Timer(fired);
  }

  std::vector<std::chrono::milliseconds> waits;
};

}  // namespace quorl::shared::atomicfile::testing
