// Log entries: what the program and its parts record for the log.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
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

// The level, or info (2) for a value outside 1..4 (0 means none was given).
Level ResolveLevel(Level level);
// Whether an entry at level passes the minimum; both resolved first.
bool Allows(Level minimum, Level level);
// "debug", "info", "warn" or "warning", "error" (case and surrounding white
// space ignored); none for any other word.
std::optional<Level> ParseLevel(std::string_view text);

struct Entry {
  base::Time Time;
  logs::Level Level = logs::Level::kInfo;
  std::string Source;
  std::string Message;
  std::map<std::string, std::string> Properties;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// "the log entry has no message".
const base::Error& ErrNoLogMessage();

// The entry as it is kept: message and source trimmed, the source "core"
// when empty, the level resolved, the properties cleaned. Fails with
// ErrNoLogMessage when the message is empty.
base::Result<Entry> Normalize(Entry entry);
// Keys trimmed (empty ones dropped), secret-looking keys redacted, long values
// cut at 4096 bytes and marked. An empty result is empty.
std::map<std::string, std::string> SanitizeProperties(const std::map<std::string, std::string>& properties);
// Whether the key holds "apikey", "api_key", "api-key", "secret", "password",
// "token" or "authorization" in any case.
bool IsSecretKey(std::string_view key);

// A quoted text read back: escapes resolved, raw invalid bytes as U+FFFD;
// none when the text is not one quoted text.
std::optional<std::string> Unquote(std::string_view quoted);

}  // namespace quorl::core::kernel::domain::logs
