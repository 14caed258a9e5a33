// A window's task list: what runs in the background and the notices. Any
// thread may write; watchers get the newest whole list after every change
// without ever holding up a writer.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/topic.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/domain/plugin/dependencies.h"
#include "core/kernel/port/provider/connection_lookup.h"
#include "core/kernel/domain/task/task.h"
#include "core/kernel/port/window/tasks.h"

namespace quorl::core::kernel::usecase::tasks {

using domain::task::Task;

// What the window, the kept searches and the plugin work queue write through.
class TaskSink {
 public:
  virtual ~TaskSink() = default;
  virtual void Set(Task task) = 0;
  virtual void Remove(const std::string& id) = 0;
};

// The receiving end of Tasks::Subscribe: holds at most one list, the newest.
using TaskWatch = base::Subscription<std::vector<Task>>;

class Tasks final : public TaskSink, public port::window::TaskList {
 public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  ~Tasks() override = default;  // ends every watch

  // Stores task under its ID, in the place of an earlier one with that ID.
  void Set(Task task) override;
  // Drops the task without calling its hook; an unknown ID tells nobody.
  void Remove(const std::string& id) override;
  // Calls the task's hook outside the lock; false without task or hook. The
  // task stays until its work removes it.
  bool Cancel(const std::string& id) override;
  void Clear();
  // In the order the IDs were first set.
  std::vector<Task> List() const override;
  // Holds the current list at once; ends with ctx.
  TaskWatch Subscribe(const base::Context& ctx);
  // The same as a feed: closed once ctx ends or this list goes away.
  std::shared_ptr<port::window::TaskFeed> Watch(const base::Context& ctx) override;

 private:
  std::vector<Task> ListLocked() const;
  void TellLocked();

  mutable std::mutex mu_;
  std::unordered_map<std::string, Task> active_;
  std::vector<std::string> order_;
  // Told under mu_, so every watch's lists come in the order of the changes.
  base::Topic<std::vector<Task>> watchers_{{.capacity = 1, .when_full = base::WhenFull::kDropOldest}};
};

// A notice each time a model connection is set aside and another answers.
using domain::connection::SetAside;

class ConnectionNoticeTasks final : public port::provider::SetAsideNotices {
 public:
  explicit ConnectionNoticeTasks(TaskSink& tasks) : tasks_(tasks) {}
  void Execute(const SetAside& aside) override;

 private:
  TaskSink& tasks_;
};


// A task for each plugin dependency that is being downloaded.
class DependencyTasks {
 public:
  explicit DependencyTasks(TaskSink& tasks) : tasks_(tasks) {}
  void Execute(const domain::plugin::DependencyRequirement& requirement,
               const domain::plugin::DependencyStatus& status,
               std::function<void()> cancel);

 private:
  TaskSink& tasks_;
};

}  // namespace quorl::core::kernel::usecase::tasks
