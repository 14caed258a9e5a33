// A minimum level kept in memory, with the last level stored for the test
// to read.
#pragma once

#include <optional>

#include "core/kernel/port/logs/level.h"

namespace quorl::core::kernel::port::logs::testing {

class KeptLevel final : public LogLevelSource, public LogLevelStore {
 public:
  domain::logs::Level CurrentLogLevel() const override { return level; }
  base::Result<void> StoreLogLevel(domain::logs::Level l) const override {
    stored = l;
    level = l;
    return base::Ok();
  }

  mutable domain::logs::Level level = domain::logs::Level::kInfo;
  mutable std::optional<domain::logs::Level> stored;
};

}  // namespace quorl::core::kernel::port::logs::testing
