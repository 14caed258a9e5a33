// What the window's log page asks of the log watch use case: the recent
// entries, then every new one. The use case implements it; the log service
// takes it by reference. Recording goes through plugincalls::LogWriter.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/topic.h"
#include "core/kernel/domain/logs/entry.h"

namespace quorl::core::kernel::port::logs {

// A watcher's batches of entries, oldest first.
using BatchQueue = base::Subscription<std::vector<domain::logs::Entry>>;

class LogWatching {
 public:
  virtual ~LogWatching() = default;
  // The first batch holds the recent entries; the queue ends with ctx.
  virtual BatchQueue Execute(const base::Context& ctx) const = 0;
};

}  // namespace quorl::core::kernel::port::logs
