// A vault folder of the source tree loaded into the in-memory fakes: every
// note below it by its relative path, the typed frontmatter links of each
// note resolved by name as the index would, and the answer logs in its
// logs/ folder as the vault's run files.
#pragma once

#include <filesystem>
#include <string>

#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"

namespace quorl::plugins::views_flashcards_studio::ports::testing {

void LoadVaultFolder(const std::filesystem::path& folder, MemoryVault& vault, MemoryLogStores* logs,
                     const std::string& vault_id);

}  // namespace quorl::plugins::views_flashcards_studio::ports::testing
