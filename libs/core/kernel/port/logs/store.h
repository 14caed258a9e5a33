// Where the log use cases keep recorded entries (the day files) and read
// the recent ones back.
#pragma once

#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "core/kernel/domain/logs/entry.h"

namespace quorl::core::kernel::port::logs {

class Store {
 public:
  virtual ~Store() = default;
  virtual base::Result<void> WriteEntry(const domain::logs::Entry& entry) = 0;
};

class History {
 public:
  virtual ~History() = default;
  virtual base::Result<std::vector<domain::logs::Entry>> ReadRecent(base::Time now, int count) = 0;
};

}  // namespace quorl::core::kernel::port::logs
