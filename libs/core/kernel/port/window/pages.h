// What the window session asks of the window core when it switches or
// closes: the open pages write their edits, the shown vault's writes are
// sealed, the gate shuts, the task list shows the session's work. The window
// service, the write admission and the gate implement these; the session's
// use cases hold them.
#pragma once

#include <string>

#include "base/context.h"
#include "base/signal.h"
#include "core/kernel/domain/task/task.h"

namespace quorl::core::kernel::port::window {

// The open pages, asked to write their edits.
class Pages {
 public:
  virtual ~Pages() = default;
  // True when every page wrote its edits, or ctx ended before any page
  // raised the unsaved-changes question; false on a question or when a
  // newer request superseded this one.
  virtual bool RequestFlush(const base::Context& ctx) = 0;
  // Ends the flush request.
  virtual void CancelFlush() = 0;
  virtual bool IsQuestionOpen() = 0;
};

// The write admission of the shown vault.
class Writes {
 public:
  virtual ~Writes() = default;
  // Refuses new writes; the signal fires once none is in flight.
  virtual base::Signal Seal() = 0;
  virtual void Open() = 0;
};

// The window's gate: refuses new page calls and waits for those in flight.
class Door {
 public:
  virtual ~Door() = default;
  virtual void Close() = 0;
};

// The tasks the window shows while they run.
class TaskNotices {
 public:
  virtual ~TaskNotices() = default;
  // Adds the task, or replaces the one with its ID.
  virtual void AddTask(domain::task::Task task) = 0;
  virtual void RemoveTask(const std::string& id) = 0;
};

}  // namespace quorl::core::kernel::port::window
