// The vault configuration: "config.json" in the service folder, holding the
// vault's identity and its own ignore patterns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {

struct Config {
  int64_t Version = 0;              // "v"; read, never checked
  std::string ID;                   // "id": a ULID
  std::vector<std::string> Ignore;  // "ignore"; the key is left out when empty

  friend bool operator==(const Config&, const Config&) = default;
};

inline constexpr int64_t kConfigVersion = 1;

// The file's bytes: keys "v", "id", "ignore" in that order, indented by two
// blanks, with a final line feed.
std::string EncodeConfig(const Config& config);
// Keys the record does not know are ignored.
base::Result<Config> DecodeConfig(std::string_view bytes);

// The configuration of the vault folder; service "" means ".quorl". A missing
// file gives ErrNoConfig itself, unwrapped.
base::Result<Config> ReadConfig(const std::string& folder, std::string_view service);

// The configuration, created with a new identity made at now when the folder
// has none. An unreadable or invalid configuration is never replaced.
base::Result<Config> Initialize(const std::string& folder, std::string_view service, base::Time now);

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
