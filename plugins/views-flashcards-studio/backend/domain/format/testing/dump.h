// Stable JSON dumps of read decks and card models, compared with golden
// files under the plugin's testing/ folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "views-flashcards-studio/backend/domain/format/cardmodel.h"
#include "views-flashcards-studio/backend/domain/format/deck.h"

namespace quorl::plugins::views_flashcards_studio::domain::format::testing {

std::string Dump(const Deck& deck);
std::string Dump(const CardModel& model);

std::string ReadFile(const std::filesystem::path& path);
// Compares text with the golden file; with QUORL_UPDATE_GOLDEN set in the
// environment it writes the file instead. Empty when they agree.
std::string CheckGolden(const std::filesystem::path& path, std::string_view text);

}  // namespace quorl::plugins::views_flashcards_studio::domain::format::testing
