// What the window asks of the process use case: the stream of running
// plugin processes. The use case implements it; the plugin service takes it
// by reference.
#pragma once

#include <memory>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "core/kernel/domain/plugin/process.h"

namespace quorl::core::kernel::port::plugin {

class ProcessWatching {
 public:
  virtual ~ProcessWatching() = default;
  // Snapshots until ctx ends, then closed. Shared: the stream's task fills
  // the queue while the caller reads it.
  virtual std::shared_ptr<base::BoundedQueue<domain::plugin::ProcessList>> Execute(const base::Context& ctx) = 0;
};

}  // namespace quorl::core::kernel::port::plugin
