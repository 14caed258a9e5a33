// The query language's clock: a clock's time with the machine's local time
// zone.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "core/kernel/port/search/query_clock.h"

namespace quorl::core::kernel::adapter::clock {

class LocalClock final : public port::search::QueryClock {
 public:
  // clock null: the machine's.
  explicit LocalClock(std::shared_ptr<base::Clock> clock = nullptr) : clock_(std::move(clock)) {}
  base::Time Now() const override { return clock_ ? clock_->Now() : base::Time::Now(); }
  std::optional<domain::querydate::Zone> LocalZone() const override { return domain::querydate::Zone::Local(); }

 private:
  std::shared_ptr<base::Clock> clock_;
};

}  // namespace quorl::core::kernel::adapter::clock
