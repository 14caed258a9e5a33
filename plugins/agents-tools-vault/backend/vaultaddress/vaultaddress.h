// A vault named by an agent: its identifier, else its display name, else
// its folder path after both are cleaned lexically.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "plugin/sdk/host/client.h"

namespace quorl::plugins::agents_tools_vault::backend::vaultaddress {

// The path cleaned lexically with "/" as the separator: repeated "/" and
// "." go, ".." removes the element before it, and a trailing "/" goes.
// Letter case is kept.
std::string CleanPath(std::string_view path);

// The first entry whose identifier is text; else whose name is; else whose
// cleaned folder is the cleaned text. Compared exactly.
std::optional<plugin::sdk::host::VaultEntry> Find(const std::vector<plugin::sdk::host::VaultEntry>& entries,
                                                   std::string_view text);

// Refuses a folder that no agent should make a vault of: a path that is
// not absolute, the root, the home folder itself, a path with a hidden
// element, and one in the system's own folders.
base::Result<void> CheckNewVault(std::string_view path, std::string_view home);

}  // namespace quorl::plugins::agents_tools_vault::backend::vaultaddress
