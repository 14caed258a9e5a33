// The log's minimum level as the window's log page reads and sets it. The
// settings keep it; the composition lends what reads and stores it there.
#pragma once

#include "base/result.h"
#include "core/kernel/domain/logs/entry.h"

namespace quorl::core::kernel::port::logs {

class LogLevelSource {
 public:
  virtual ~LogLevelSource() = default;
  virtual domain::logs::Level CurrentLogLevel() const = 0;
};

class LogLevelStore {
 public:
  virtual ~LogLevelStore() = default;
  virtual base::Result<void> StoreLogLevel(domain::logs::Level level) const = 0;
};

}  // namespace quorl::core::kernel::port::logs
