// Reading the date texts of the query language into instants.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"

namespace date {
class time_zone;
}

namespace quorl::core::kernel::domain::querydate {

// A time zone of the tz database, or UTC. Cheap to copy; zones live as long
// as the program.
class Zone {
 public:
  // UTC, without touching the tz database.
  Zone() = default;

  // The zone of that tz name ("Europe/Berlin"); fails for an unknown name.
  static base::Result<Zone> Named(std::string_view name);
  // The machine's local zone: the one TZ names, else the system's; none
  // when neither is one the tz database knows.
  static std::optional<Zone> Local();

  // The tz name; "UTC" for the default zone.
  std::string Name() const;

  const date::time_zone* get() const { return zone_; }

  friend bool operator==(const Zone&, const Zone&) = default;

 private:
  explicit Zone(const date::time_zone* zone) : zone_(zone) {}
  const date::time_zone* zone_ = nullptr;
};

// The one message of every date text that cannot be read.
inline constexpr std::string_view kDateMessage =
    "a date is written as YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS] with an optional Z or \xC2\xB1HH:MM";

// Reads YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS[.fraction]] with an optional Z or
// ±HH:MM (a space may stand for the T). A text without an offset is read in
// zone. Fails with kDateMessage.
base::Result<base::Time> ParseDate(std::string_view text, const Zone& zone);

}  // namespace quorl::core::kernel::domain::querydate
