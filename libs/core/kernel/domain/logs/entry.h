// Log entries: what the program and its parts record for the log.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/time.h"

namespace quorl::core::kernel::domain::logs {

enum class Level : int {
  kDebug = 1,
  kInfo = 2,
  kWarning = 3,
  kError = 4,
};

// "debug", "info", "warning" or "error"; a level outside these counts as "info".
inline std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "debug";
    case Level::kWarning:
      return "warning";
    case Level::kError:
      return "error";
    default:
      return "info";
  }
}

struct Entry {
  base::Time Time;
  logs::Level Level = logs::Level::kInfo;
  std::string Source;
  std::string Message;
  std::map<std::string, std::string> Properties;

  friend bool operator==(const Entry&, const Entry&) = default;
};

}  // namespace quorl::core::kernel::domain::logs
