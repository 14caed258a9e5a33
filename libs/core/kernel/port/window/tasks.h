// What the window service asks of the task list: its writes, cancelling a
// task and a feed of the newest whole list after each change. The tasks use
// case implements these; the window service takes them by reference.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "core/kernel/domain/task/task.h"

namespace quorl::core::kernel::port::window {

// The newest whole task list after each change.
class TaskFeed {
 public:
  virtual ~TaskFeed() = default;
  // The next list; nullopt when ctx ends first or the feed has closed
  // (Closed then says which).
  virtual std::optional<std::vector<domain::task::Task>> Next(const base::Context& ctx) = 0;
  virtual bool Closed() const = 0;
};

class TaskList {
 public:
  virtual ~TaskList() = default;
  // False without such a task or without its hook.
  virtual bool Cancel(const std::string& id) = 0;
  virtual std::vector<domain::task::Task> List() const = 0;
  virtual void Remove(const std::string& id) = 0;
  virtual void Set(domain::task::Task task) = 0;
  // Holds the current list at once; ends with ctx or with the task list.
  virtual std::shared_ptr<TaskFeed> Watch(const base::Context& ctx) = 0;
};

// The identity of the vault the window shows; empty when none is shown.
class ShownVault {
 public:
  virtual ~ShownVault() = default;
  virtual std::string ShownVaultID() const = 0;
};

}  // namespace quorl::core::kernel::port::window
