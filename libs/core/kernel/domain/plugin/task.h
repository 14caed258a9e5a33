// A task as a plugin reports it through the host's queue service.
#pragma once

#include <cstdint>
#include <string>

namespace quorl::core::kernel::domain::plugin {

struct Task {
  std::string ID;
  std::string Title;  // plain text, never markup
  std::string About;  // plain text, never markup
  int64_t Done = 0;
  int64_t Total = 0;
  int Unit = 0;  // 0 things, 1 bytes, 2 seconds; anything else reads as things
  std::string Error;
  bool IsUserStarted = false;

  friend bool operator==(const Task&, const Task&) = default;
};

}  // namespace quorl::core::kernel::domain::plugin
