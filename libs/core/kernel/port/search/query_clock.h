// The clock of query evaluation: the time, and the local time zone that
// dates written without an offset are read in.
#pragma once

#include <optional>

#include "base/time.h"
#include "core/kernel/domain/querydate/querydate.h"

namespace quorl::core::kernel::port::search {

class QueryClock {
 public:
  virtual ~QueryClock() = default;
  virtual base::Time Now() const = 0;
  // The zone of the current local time; none when the machine names none.
  virtual std::optional<domain::querydate::Zone> LocalZone() const = 0;
};

}  // namespace quorl::core::kernel::port::search
