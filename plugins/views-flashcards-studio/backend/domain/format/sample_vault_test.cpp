// The flashcard notes of the sample vault read as the plugin reads them: a
// card model and a deck whose every card names it, with no problems.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/note/markdown/parse.h"
#include "views-flashcards-studio/backend/domain/format/cardmodel.h"
#include "views-flashcards-studio/backend/domain/format/deck.h"
#include "views-flashcards-studio/backend/domain/format/testing/dump.h"

namespace quorl::plugins::views_flashcards_studio::domain::format {
namespace {

namespace fs = std::filesystem;

const fs::path kFolder = fs::path(QUORL_SOURCE_DIR) / "examples/vault/Flashcards";

TEST(SampleVaultFlashcards, TheDeckAndItsCardModelReadWithoutProblems) {
  const auto model_note = shared::note::markdown::Parse(testing::ReadFile(kFolder / "Basic card.md"), {});
  EXPECT_EQ(model_note.Type.str(), "card-model");
  const CardModel model = ReadCardModel(model_note);
  EXPECT_TRUE(model.Problems.empty()) << model.Problems.front().Detail;
  EXPECT_EQ(model.Fields, (std::vector<std::string>{"Front", "Back"}));
  ASSERT_EQ(model.Templates.size(), 1U);

  const auto deck_note = shared::note::markdown::Parse(testing::ReadFile(kFolder / "Garden words.md"), {});
  EXPECT_EQ(deck_note.Type.str(), "deck");
  const Deck deck = ReadDeck(deck_note.Body, {});
  EXPECT_TRUE(deck.Problems.empty()) << deck.Problems.front().Detail;
  ASSERT_EQ(deck.Cards.size(), 3U);
  EXPECT_EQ(deck.Sections.size(), 2U);
  for (const Card& card : deck.Cards) {
    SCOPED_TRACE(card.Heading);
    EXPECT_EQ(card.CardModelLink, "Basic card");
    EXPECT_TRUE(IsValidID(card.CardID));
    // The heading is what the deck editor writes: the first field's text.
    const auto front = card.Value("Front");
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(card.Heading, Project(*front));
    const auto [shown, answer] = Lay(model.Templates[0], card);
    EXPECT_EQ(shown, *front);
    EXPECT_FALSE(answer.empty());
  }
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::domain::format
