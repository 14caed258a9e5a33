/*
 * Runs note creation and the row folder lookup against an in-memory vault with a fake clock and
 * counting entropy. The cases compare the bytes, paths and errors that come back, and also the
 * vault's record of writes and index calls, which shows how far a refused request got.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/testing/fake_clock.h"
#include "shared/note/domain/names.h"
#include "shared/note/edit/errors.h"
#include "shared/note/markdown/parse.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"
#include "views-flashcards-studio/backend/usecase/cards/cards.h"

namespace quorl::plugins::views_flashcards_studio::usecase::cards {
namespace {

using ports::testing::CountingEntropy;
using ports::testing::MemoryVault;

// The config holds pointers into vault_ and entropy_, so both are declared before it and are
// destroyed after it.
class CreateNotes : public ::testing::Test {
 protected:
  CreateNotes() {
    config_.Readers = &vault_.readers();
    config_.Writers = &vault_.writers();
    config_.Index = vault_.Updater();
    config_.Now = std::make_shared<base::testing::FakeClock>();
    config_.Entropy = &entropy_;
  }
  base::Context ctx_ = base::Context::Background();
  Vault vault_id_{shared::note::domain::VaultID("v1"), "Vault", "/v"};
  MemoryVault vault_;
  CountingEntropy entropy_;
  Config config_;
};

TEST_F(CreateNotes, NotesOfEachType) {
  const Create create(config_);
  // The title is trimmed before it names the file, and the field given to a deck must leave no
  // trace in the bytes compared below.
  auto deck = create.Deck(ctx_, vault_id_, {"  Spanish  ", "", "", {"ignored"}, {}});
  ASSERT_FALSE(deck.Err) << deck.Err.Message();
  EXPECT_EQ(deck.Value.Path, "Spanish.md");
  EXPECT_EQ(deck.Value.Title, "Spanish");
  EXPECT_EQ(vault_.Bytes("Spanish.md"), "---\nid: " + deck.Value.ID + "\ntype: deck\n---\n");

  auto model = create.CardModel(ctx_, vault_id_, {"Vocabulary", "", "words", {"Field 1"}, {}});
  ASSERT_FALSE(model.Err) << model.Err.Message();
  EXPECT_EQ(model.Value.Path, "words/Vocabulary.md");
  const auto parsed = shared::note::markdown::Parse(vault_.Bytes("words/Vocabulary.md"), {});
  EXPECT_EQ(parsed.Type.str(), "card-model");
  EXPECT_EQ(parsed.ID, model.Value.ID);

  // The same title and folder lead to the same path, and the existing note must be refused, not
  // overwritten.
  auto again = create.CardModel(ctx_, vault_id_, {"Vocabulary", "", "words", {"Field 1"}, {}});
  EXPECT_TRUE(base::Is(again.Err, ports::ErrAlreadyThere()));

  // The slash cannot stay in the file name, so the title has to come back from the note's own
  // text.
  auto slash = create.Preset(ctx_, vault_id_, {"a/b", "", "", {}, {}});
  ASSERT_FALSE(slash.Err) << slash.Err.Message();
  EXPECT_EQ(shared::note::markdown::Parse(vault_.Bytes(slash.Value.Path), {}).Title, "a/b");
  // Deck, card model and preset make three calls; the refused duplicate returns before the index
  // is reached.
  EXPECT_EQ(vault_.IndexCalls().size(), 3u);
}

TEST_F(CreateNotes, RefusalsBeforeAnyWrite) {
  const Create create(config_);
  auto none = create.CardModel(ctx_, vault_id_, {"Empty", "", "", {}, {}});
  EXPECT_EQ(none.Err.Message(), "a card model declares at least one field: \"Empty\" was given none");
  // Joined with the title this is "../../x/x.md", which still starts with "../" after folding.
  auto out = create.Deck(ctx_, vault_id_, {"x", "", "../../x", {}, {}});
  EXPECT_TRUE(base::Is(out.Err, ErrOutsideVault()));
  // Trimming leaves an empty title, so the file name is refused before a path is built.
  auto blank = create.Deck(ctx_, vault_id_, {"   ", "", "", {}, {}});
  EXPECT_TRUE(base::Is(blank.Err, shared::note::domain::ErrInvalidTitle()));
  EXPECT_TRUE(vault_.Writes().empty());
}

// The error and the result are both filled: the note was written before the index was asked.
TEST_F(CreateNotes, AFailedIndexUpdateKeepsTheResult) {
  vault_.SetIndexFault(base::NewError("index down"));
  auto got = Create(config_).Deck(ctx_, vault_id_, {"D", "", "", {}, {}});
  EXPECT_TRUE(base::Is(got.Err, shared::note::edit::ErrIndexOutdated()));
  EXPECT_EQ(got.Value.Path, "D.md");
  EXPECT_FALSE(got.Value.ID.empty());
}

TEST_F(CreateNotes, RowFolders) {
  vault_.Put("words/x.md", "x");
  vault_.Put("top.md", "x");
  // The folder is added by name so that a stat of "words" finds a folder and not a missing path.
  vault_.AddFolder("words");
  auto reader = vault_.readers().Open(vault_id_);
  ASSERT_TRUE(reader);
  EXPECT_EQ(GetRowFolder(ctx_, **reader, "words/x.md"), std::string("words"));
  EXPECT_EQ(GetRowFolder(ctx_, **reader, "top.md"), std::string());
  EXPECT_EQ(GetRowFolder(ctx_, **reader, "words"), std::string("words"));
  EXPECT_EQ(GetRowFolder(ctx_, **reader, ""), std::string());
  auto missing = GetRowFolder(ctx_, **reader, "gone.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "gone.md: no such file or folder");
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::usecase::cards
