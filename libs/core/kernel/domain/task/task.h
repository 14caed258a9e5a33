// One entry of a window's task list: a piece of background work or a notice.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quorl::core::kernel::domain::task {

enum class TaskKind : int { kTask = 0, kNotice = 1 };

// The unit of Count and Total.
enum class TaskUnit : int { kThings = 0, kBytes = 1, kSeconds = 2 };

struct Task {
  std::string ID;  // the key; a task without one is never stored
  // Plain texts; plugins supply some of them, so they are never markup.
  std::string Title;
  std::string About;
  int64_t Count = 0;
  int64_t Total = 0;
  std::string Error;  // empty while the work goes well
  bool IsUserStarted = false;
  TaskKind Kind = TaskKind::kTask;
  TaskUnit Unit = TaskUnit::kThings;
  std::string PluginID;
  std::string PluginName;
  // Stops the work; a task with a hook is cancellable.
  std::function<void()> Cancel;
};

}  // namespace quorl::core::kernel::domain::task
