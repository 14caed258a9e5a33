/*
 * Runs the card use cases against an in-memory vault that counts reads, locks, writes and index
 * calls, so the tests can check what was touched as well as what came back. The base fixture seeds
 * two card models and an ordinary note and wires the configuration to the fake ports; the tests
 * add their own decks. The rename tests build on that fixture and use a hook that runs before a
 * write to play another writer, a lapsed lock or a cancellation at an exact point.
 */
#include "views-flashcards-studio/backend/usecase/cards/cards.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/fake_clock.h"
#include "shared/note/edit/errors.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"

namespace quorl::plugins::views_flashcards_studio::usecase::cards {
namespace {

namespace edit = shared::note::edit;
using ports::testing::CountingEntropy;
using ports::testing::MemoryVault;

// Names Front in the fields list, in a heading and in a placeholder, so a rename has something to
// change in both the frontmatter and the body.
constexpr std::string_view kModel =
    "---\nid: 01HZZZZZZZZZZZZZZZZZZZZZZZ\ntype: card-model\nfields: [Front, Back]\n---\n"
    "## Forward\n\n### Front\n\n{{Front}}\n\n### Back\n\n{{Back}}\n";
// Frontmatter alone; tests append cards or plain text to it. It is also compared with the start of
// a written file to show that a write leaves the frontmatter as it was.
constexpr std::string_view kDeckHead = "---\nid: 01HYYYYYYYYYYYYYYYYYYYYYYY\ntype: deck\n---\n";

// The field heading is fixed as Front, whatever card model is linked. Card("a", "Other", "x")
// gives the heading "## a", the link [[Other]] and a Front field that holds x.
std::string Card(std::string_view heading, std::string_view link, std::string_view front) {
  return "## " + std::string(heading) + "\n\n[[" + std::string(link) + "]]\n\n### Front\n\n" + std::string(front) +
         "\n\n";
}

// The configuration holds pointers into vault_ and entropy_, which are declared before it and so
// are destroyed after it.
class CardUseCases : public ::testing::Test {
 protected:
  CardUseCases() {
    vault_.Put("models/Vocabulary.md", std::string(kModel));
    // Shares the field name Front with Vocabulary, so a rename that went by the name alone would
    // also change cards of this model.
    vault_.Put("models/Other.md", "---\ntype: card-model\nfields: [Front]\n---\n");
    // A link target that exists and reads well but has another type.
    vault_.Put("notes/Plain.md", "---\ntype: note\n---\nJust a note.\n");
    config_.Readers = &vault_.readers();
    config_.Writers = &vault_.writers();
    config_.Notes = &vault_.types();
    config_.CardModels = &vault_.card_models();
    config_.Links = &vault_.links();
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

TEST_F(CardUseCases, ReadOutcomesAreValues) {
  // The length is given explicitly; neither byte can occur in valid UTF-8, so the read stops
  // before the frontmatter is looked at.
  vault_.Put("bin.md", std::string("\xff\xfe", 2));
  // The open bracket is not closed, so the frontmatter cannot be parsed although the file is valid
  // text.
  vault_.Put("broken.md", "---\n[unclosed: x\n---\nbody\n");
  vault_.Put("file.txt", "text");
  vault_.AddFolder("folder");
  struct Case {
    std::string path;
    Outcome want;
    // Whether the result should carry a stat. The text file is refused with one, the folder
    // without.
    bool stat;
  };
  const Case cases[] = {
      {"nowhere.md", Outcome::kMissing, false}, {"file.txt", Outcome::kNotNote, true},
      {"folder", Outcome::kNotNote, false},     {"bin.md", Outcome::kNotText, true},
      {"broken.md", Outcome::kUnreadable, true},
  };
  const Read read(config_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = read.Deck(ctx_, vault_id_, c.path);
    // A refused file is still a successful call; the refusal is in the outcome.
    ASSERT_TRUE(got);
    // Compared as text, so a mismatch prints the two wordings.
    EXPECT_EQ(OutcomeText(got->Outcome), OutcomeText(c.want));
    EXPECT_EQ(got->FileStat.IsZero(), !c.stat);
    EXPECT_TRUE(got->Body.Cards.empty());
  }
}

TEST_F(CardUseCases, DeckSizeLimitIsExact) {
  const std::string card = Card("a", "Vocabulary", "x");
  // Pads head and card with z up to exactly total bytes. The total must be at least as long as
  // both together, or the unsigned subtraction wraps around.
  const auto filler = [&](size_t total) {
    std::string bytes = std::string(kDeckHead) + card;
    bytes += std::string(total - bytes.size(), 'z');
    return bytes;
  };
  const Read read(config_);
  vault_.Put("decks/max.md", filler(8388608));
  auto max = read.Deck(ctx_, vault_id_, "decks/max.md");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->Outcome, Outcome::kOK);
  EXPECT_EQ(max->Body.Cards.size(), 1u);
  // The deck at the limit is read in full, including the card model its card links to.
  EXPECT_EQ(vault_.Reads("models/Vocabulary.md"), 1);

  vault_.Put("decks/over.md", filler(8388609));
  auto over = read.Deck(ctx_, vault_id_, "decks/over.md");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->Outcome, Outcome::kTooLarge);
  // The size in the stat is enough for the refusal, so the file is not opened. The count for the
  // card model below stays at 1 for the same reason: no link is resolved for a refused deck.
  EXPECT_EQ(vault_.Reads("decks/over.md"), 0);
  EXPECT_EQ(vault_.Reads("models/Vocabulary.md"), 1);
  ASSERT_EQ(over->Body.Problems.size(), 1u);
  EXPECT_EQ(over->Body.Problems[0].Fault, "too-large");
  EXPECT_EQ(over->Body.Problems[0].Detail, "this deck is 8388609 bytes, and 8388608 is the most one is read at");
}

TEST_F(CardUseCases, EachCardModelIsReadOnceAndOrdinaryNotesAreFlagged) {
  // Three cards share Vocabulary, one links to an ordinary note and one to nothing. That makes
  // three distinct texts, of which two resolve.
  vault_.Put("decks/d.md", std::string(kDeckHead) + Card("a", "Vocabulary", "1") + Card("b", "Vocabulary", "2") +
                               Card("c", "Plain", "3") + Card("d", "Vocabulary", "4") + Card("e", "Nowhere", "5"));
  auto got = Read(config_).Deck(ctx_, vault_id_, "decks/d.md");
  ASSERT_TRUE(got);
  EXPECT_EQ(vault_.Reads("models/Vocabulary.md"), 1);
  EXPECT_EQ(got->CardModels.at("Vocabulary"), "models/Vocabulary.md");
  // An unresolved link has no entry, and as the single problem below shows, it is not reported as
  // a wrong type either.
  EXPECT_FALSE(got->CardModels.contains("Nowhere"));
  ASSERT_EQ(got->Body.Problems.size(), 1u);
  // The 2 is the zero-based position of the card that links to Plain.
  EXPECT_EQ(got->Body.Problems[0],
            (format::Problem{"not-a-card-model", 2, -1, "",
                             "Plain is a note and not a card model, so this card is shown by no template"}));
}

TEST_F(CardUseCases, WritingGivesIDsInFileOrder) {
  vault_.Put("decks/d.md", std::string(kDeckHead) + "old\n");
  const FileStat baseline = vault_.Stat("decks/d.md");
  // The middle card already has an id, so only cards 0 and 2 should be given one. The heading "old
  // one" differs from its front text "casa" to show that the written heading is made from the
  // field.
  const std::string body = Card("old one", "Vocabulary", "casa") + Card("^0123456789", "Other", "x") +
                           Card("b", "Vocabulary", "perro");
  auto done = Write(config_).Deck(ctx_, vault_id_, "decks/d.md", body, baseline);
  ASSERT_FALSE(done.Err) << done.Err.Message();
  ASSERT_EQ(done.Value.Given.size(), 2u);
  EXPECT_EQ(done.Value.Given[0].Card, 0);
  EXPECT_EQ(done.Value.Given[1].Card, 2);
  const std::string bytes = vault_.Bytes("decks/d.md");
  EXPECT_TRUE(bytes.starts_with(kDeckHead));
  EXPECT_NE(bytes.find("## casa ^" + done.Value.Given[0].CardID + "\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("## perro ^" + done.Value.Given[1].CardID + "\n"), std::string::npos) << bytes;
  EXPECT_EQ(done.Value.FileStat, vault_.Stat("decks/d.md"));
  // One call with one path: the index is told about the deck once and not about the card models
  // that were read.
  EXPECT_EQ(vault_.IndexCalls(), (std::vector<std::vector<std::string>>{{"decks/d.md"}}));

  // Writing back what was just read must change nothing: the cards now have their ids, the
  // headings already match, and the file stays the same byte for byte.
  auto again = Read(config_).Deck(ctx_, vault_id_, "decks/d.md");
  ASSERT_TRUE(again);
  auto second = Write(config_).Deck(ctx_, vault_id_, "decks/d.md", again->Raw, again->FileStat);
  ASSERT_FALSE(second.Err);
  EXPECT_TRUE(second.Value.Given.empty());
  EXPECT_EQ(vault_.Bytes("decks/d.md"), bytes);
}

TEST_F(CardUseCases, WriteRefusals) {
  vault_.Put("decks/d.md", std::string(kDeckHead) + "old\n");
  // Taken before the second Put, so it describes content that is no longer there.
  const FileStat stale = vault_.Stat("decks/d.md");
  vault_.Put("decks/d.md", std::string(kDeckHead) + "changed by someone\n");
  const std::string changed = vault_.Bytes("decks/d.md");
  const Write write(config_);

  auto refused = write.Deck(ctx_, vault_id_, "decks/d.md", "new\n", stale);
  ASSERT_TRUE(refused.Err);
  EXPECT_TRUE(base::Is(refused.Err, edit::ErrChanged()));
  EXPECT_NE(refused.Err.Message().find("the note changed since it was read"), std::string::npos);
  EXPECT_EQ(vault_.Bytes("decks/d.md"), changed);
  // The comparison with the baseline happens under the lock, so this refusal takes the lock once
  // and must give it back.
  EXPECT_EQ(vault_.Locks(), 1);
  EXPECT_FALSE(vault_.Locked());

  // One byte over the limit. The body's own length decides here, before the vault is touched.
  auto large = write.Deck(ctx_, vault_id_, "decks/d.md", std::string(8388609, 'x'), {});
  EXPECT_TRUE(base::Is(large.Err, edit::ErrTooLarge()));
  auto front = write.Deck(ctx_, vault_id_, "decks/d.md", "---\ntype: deck\n---\n", {});
  EXPECT_TRUE(base::Is(front.Err, edit::ErrBodyHasFrontmatter()));
  EXPECT_EQ(vault_.Locks(), 1);  // neither took the lock
  EXPECT_EQ(vault_.Bytes("decks/d.md"), changed);

  // The index fails after the note has been written, so the error comes with a full result: the
  // given id and the stat of the new file.
  vault_.SetIndexFault(base::NewError("index down"));
  auto outdated = write.Deck(ctx_, vault_id_, "decks/d.md", Card("a", "Vocabulary", "x"), {});
  EXPECT_TRUE(base::Is(outdated.Err, edit::ErrIndexOutdated()));
  EXPECT_EQ(outdated.Value.Given.size(), 1u);
  EXPECT_EQ(outdated.Value.FileStat, vault_.Stat("decks/d.md"));
}

class FieldRename : public CardUseCases {
 protected:
  // Starting at 1000 keeps the numbers at four digits, so names sort in the order of creation: 201
  // decks run from d1000 to d1200.
  void PutDecks(int n) {
    for (int i = 0; i < n; ++i) {
      vault_.Put("decks/d" + std::to_string(1000 + i) + ".md", std::string(kDeckHead) + Card("a", "Other", "x"));
    }
  }
  FileStat ModelStat() { return vault_.Stat("models/Vocabulary.md"); }
};

TEST_F(FieldRename, RefusesMoreDecksThanItsLimitBeforeAnyRead) {
  PutDecks(201);
  const RenameField rename(config_, 200);
  // The second name equals the old one. It is refused with the same message, which shows that the
  // count is checked before the names are compared.
  for (std::string_view to : {"Word", "Front"}) {
    auto got = rename.Execute(ctx_, vault_id_, "models/Vocabulary.md", "Front", to, ModelStat());
    ASSERT_TRUE(got.Err);
    EXPECT_EQ(got.Err.Message(),
              "this rename reads and writes every deck in the vault, and there are 201 of them, which is more than "
              "the 200 this does at once: rename the field in the window");
  }
  EXPECT_EQ(vault_.Reads("models/Vocabulary.md"), 0);
  EXPECT_EQ(vault_.Locks(), 0);
  // Turns one deck into an ordinary note, which leaves 200, exactly the limit; that number is
  // still accepted.
  vault_.Put("decks/d1000.md", "---\ntype: note\n---\n");
  auto fits = rename.Execute(ctx_, vault_id_, "models/Vocabulary.md", "Front", "Word", ModelStat());
  EXPECT_FALSE(fits.Err) << fits.Err.Message();
}

TEST_F(FieldRename, WritesTheCardModelThenEveryDeckUnderOneLock) {
  // Two cards of the renamed model with one of another model between them, so this deck shows both
  // what changes and what must stay.
  vault_.Put("decks/a.md", std::string(kDeckHead) + Card("casa", "Vocabulary", "casa") +
                               Card("other", "Other", "o") + Card("p", "Vocabulary", "perro"));
  // No card here uses the renamed model, so this deck should appear neither among the written
  // decks nor among those not written.
  vault_.Put("decks/b.md", std::string(kDeckHead) + Card("x ^0123456789", "Other", "x"));
  vault_.Put("decks/c.md", std::string(kDeckHead) + Card("c", "Vocabulary", "gato"));
  // The padding alone exceeds the limit, so the rename has to report this deck without reading it
  // as one.
  vault_.Put("decks/huge.md", std::string(kDeckHead) + Card("h", "Vocabulary", "h") + std::string(8388609, 'z'));
  // Replaces the deck just before the rename writes it. The stat the rename holds is then out of
  // date, and its write must be refused.
  vault_.BeforeWrite([&](const std::string& path) {
    if (path == "decks/c.md") vault_.Put("decks/c.md", std::string(kDeckHead) + "someone else\n");
  });
  auto got = RenameField(config_, INT64_MAX)
                 .Execute(ctx_, vault_id_, "models/Vocabulary.md", "Front", "Word", ModelStat());
  // Decks that could not be written are listed in the result and do not make the rename fail.
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(vault_.Locks(), 1);
  EXPECT_FALSE(vault_.Locked());
  // Refused writes are not counted: the card model, then the one deck.
  EXPECT_EQ(vault_.Writes(), (std::vector<std::string>{"models/Vocabulary.md", "decks/a.md"}));
  EXPECT_EQ(got.Value.Decks, (std::vector<std::string>{"decks/a.md"}));
  // casa and perro; the card linked to Other is not counted.
  EXPECT_EQ(got.Value.Cards, 2);
  // The stat is that of the card model as written, so a caller can use it as the next baseline.
  EXPECT_EQ(got.Value.FileStat, ModelStat());
  ASSERT_EQ(got.Value.NotWritten.size(), 2u);
  EXPECT_EQ(got.Value.NotWritten[0].Path, "decks/c.md");
  EXPECT_NE(got.Value.NotWritten[0].Problem.Detail.find("the note changed since it was read"), std::string::npos);
  EXPECT_EQ(got.Value.NotWritten[1].Path, "decks/huge.md");
  EXPECT_EQ(got.Value.NotWritten[1].Problem.Detail,
            "a field renamed in Vocabulary did not reach this deck: it is " +
                std::to_string(vault_.Stat("decks/huge.md").Size) + " bytes, and 8388608 is the most a deck is read at");
  EXPECT_EQ(got.Value.NotWritten[1].Problem.Fault, "not-written");
  EXPECT_EQ(vault_.Bytes("decks/c.md"), std::string(kDeckHead) + "someone else\n");

  const std::string a = vault_.Bytes("decks/a.md");
  auto count = [&](std::string_view what) {
    int n = 0;
    // Starts again one character after a match, so overlapping matches would count too.
    for (size_t at = a.find(what); at != std::string::npos; at = a.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("### Word\n"), 2) << a;
  EXPECT_EQ(count("### Front\n"), 1) << a;  // the card of the other card model keeps its field
  EXPECT_NE(a.find("## casa ^"), std::string::npos) << a;  // ids given in the same write
  EXPECT_NE(vault_.Bytes("models/Vocabulary.md").find("{{Word}}"), std::string::npos);
  // A single call after the pass, with the card model first and just the paths that were written;
  // the refused decks are left out.
  EXPECT_EQ(vault_.IndexCalls(), (std::vector<std::vector<std::string>>{{"models/Vocabulary.md", "decks/a.md"}}));
}

TEST_F(FieldRename, RefusalsLeaveEverythingAsItWas) {
  vault_.Put("decks/a.md", std::string(kDeckHead) + Card("casa", "Vocabulary", "casa"));
  const std::string model = vault_.Bytes("models/Vocabulary.md");
  const std::string deck = vault_.Bytes("decks/a.md");
  const RenameField rename(config_, 200);

  // Renaming a field to its own name succeeds without a write and hands the baseline back.
  auto same = rename.Execute(ctx_, vault_id_, "models/Vocabulary.md", "Front", "Front", ModelStat());
  EXPECT_FALSE(same.Err);
  EXPECT_EQ(same.Value.FileStat, ModelStat());
  // Back is already a field of this card model, so the rename would leave two fields with one
  // name.
  auto taken = rename.Execute(ctx_, vault_id_, "models/Vocabulary.md", "Front", "Back", ModelStat());
  EXPECT_TRUE(base::Is(taken.Err, format::ErrFieldExists()));
  FileStat stale = ModelStat();
  // Only the hash is changed; the rest of the stat still matches, so a different hash is enough
  // for a refusal.
  stale.Hash = shared::note::domain::HashContent("something else");
  auto changed = rename.Execute(ctx_, vault_id_, "models/Vocabulary.md", "Front", "Word", stale);
  EXPECT_TRUE(base::Is(changed.Err, edit::ErrChanged()));
  EXPECT_EQ(vault_.Bytes("models/Vocabulary.md"), model);
  EXPECT_EQ(vault_.Bytes("decks/a.md"), deck);
  // Covers the three attempts together: no file written, no index call made and, below, no lock
  // still held.
  EXPECT_TRUE(vault_.Writes().empty());
  EXPECT_TRUE(vault_.IndexCalls().empty());
  EXPECT_FALSE(vault_.Locked());
}

// The lock lapses in the middle of the pass and another writer changes a
// deck: that deck's own baseline refuses the rename's write.
TEST_F(FieldRename, ALapsedLockOverwritesNothing) {
  vault_.Put("decks/a.md", std::string(kDeckHead) + Card("a", "Vocabulary", "1"));
  vault_.Put("decks/b.md", std::string(kDeckHead) + Card("b", "Vocabulary", "2"));
  vault_.BeforeWrite([&](const std::string& path) {
    // The hook lets a.md pass, so one deck is written under the lock before it lapses.
    if (path != "decks/b.md") return;
    vault_.Lapse();
    vault_.Put("decks/b.md", std::string(kDeckHead) + "written meanwhile\n");
  });
  auto got = RenameField(config_, INT64_MAX)
                 .Execute(ctx_, vault_id_, "models/Vocabulary.md", "Front", "Word", ModelStat());
  // Losing the lock is not an error of the rename as a whole: a.md stays written and b.md is
  // listed as not written.
  ASSERT_FALSE(got.Err);
  EXPECT_EQ(got.Value.Decks, (std::vector<std::string>{"decks/a.md"}));
  ASSERT_EQ(got.Value.NotWritten.size(), 1u);
  EXPECT_EQ(vault_.Bytes("decks/b.md"), std::string(kDeckHead) + "written meanwhile\n");
}

TEST_F(FieldRename, CancellingBetweenDecksKeepsWhatWasWritten) {
  vault_.Put("decks/a.md", std::string(kDeckHead) + Card("a", "Vocabulary", "1"));
  vault_.Put("decks/b.md", std::string(kDeckHead) + Card("b", "Vocabulary", "2"));
  auto [ctx, cancel] = base::WithCancel(ctx_);
  vault_.BeforeWrite([&, cancel = cancel](const std::string& path) {
    // Cancels just before the write of a.md, which still goes through. The cancellation takes
    // effect before b.md is written.
    if (path == "decks/a.md") cancel();
  });
  auto got = RenameField(config_, INT64_MAX)
                 .Execute(ctx, vault_id_, "models/Vocabulary.md", "Front", "Word", ModelStat());
  ASSERT_TRUE(got.Err);
  // The error comes with a filled result: the deck written so far and, below, the new stat of the
  // card model. A caller can tell from it how far the rename got.
  EXPECT_EQ(got.Value.Decks, (std::vector<std::string>{"decks/a.md"}));
  EXPECT_EQ(got.Value.FileStat, ModelStat());
  // The cancelled rename makes no index call, although two files were written.
  EXPECT_TRUE(vault_.IndexCalls().empty());
  EXPECT_FALSE(vault_.Locked());
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::usecase::cards
