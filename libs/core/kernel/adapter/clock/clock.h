// The machine's clock and its local time zone.
#pragma once

#include <optional>

#include "core/kernel/port/search/query_clock.h"

namespace quorl::core::kernel::adapter::clock {

class LocalClock final : public port::search::QueryClock {
 public:
  base::Time Now() const override { return base::Time::Now(); }
  std::optional<domain::querydate::Zone> LocalZone() const override { return domain::querydate::Zone::Local(); }
};

}  // namespace quorl::core::kernel::adapter::clock
