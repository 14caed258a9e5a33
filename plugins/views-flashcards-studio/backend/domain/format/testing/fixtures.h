// The plugin's fixture folder (backend/testing). Only tests include this:
// they are built knowing where the source tree lies.
#pragma once

#include <filesystem>

namespace quorl::plugins::views_flashcards_studio::domain::format::testing {

inline std::filesystem::path Fixtures() {
  return std::filesystem::path(QUORL_SOURCE_DIR) / "plugins/views-flashcards-studio/backend/testing";
}

}  // namespace quorl::plugins::views_flashcards_studio::domain::format::testing
