// The work queue plugins take turns on for heavy work, and the tasks they
// show meanwhile. The run lock's plugin work implements the turn; the
// window's queue lends the rest.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "base/signal.h"
#include "core/kernel/domain/plugin/task.h"

namespace quorl::core::kernel::port::plugincalls {

// One turn of the work queue, held until Release or until the queue ends it.
class Turn {
 public:
  virtual ~Turn() = default;
  // Fires when other work waits for a turn; fired already when some does.
  virtual base::Signal WatchWaiting() = 0;
  // Fires once the turn is over, however it ended.
  virtual base::Signal WatchEnd() const = 0;
  // Gives the turn back; later calls do nothing.
  virtual void Release() = 0;
};

class WorkQueue {
 public:
  virtual ~WorkQueue() = default;
  // A turn once the plugin may work; on_wait runs once, on the caller's
  // thread, when the turn cannot be given at once and the request waits.
  // Fails with ctx's error, or the queue's own ("the plugin's work was
  // cleared"). Shared: the queue keeps the running turn too, so that
  // clearing the plugin ends it.
  virtual base::Result<std::shared_ptr<Turn>> EnqueueWork(const base::Context& ctx, const std::string& pluginID,
                                                          bool userStarted, const std::function<void()>& on_wait) = 0;
  // A task with an empty id is ignored.
  virtual void ReportTask(const std::string& pluginID, const domain::plugin::Task& task) = 0;
  virtual void FinishTask(const std::string& pluginID, const std::string& taskID) = 0;
  // Drops the plugin's queued and running work.
  virtual void ClearPlugin(const std::string& pluginID) = 0;
};

}  // namespace quorl::core::kernel::port::plugincalls
