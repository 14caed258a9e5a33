/*
 * Drives the deck edits through real Read and Write objects over an in-memory vault. The fixture's
 * deck has six cards in two sections, so expected positions and counts can be worked out by hand.
 * Besides results, the tests look at the stored bytes and the list of writes, to show that refused
 * edits change nothing and that accepted ones keep the rest of the note.
 */
#include "views-flashcards-studio/backend/usecase/cards/deckedit/deckedit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/fake_clock.h"
#include "shared/note/edit/errors.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"

namespace quorl::plugins::views_flashcards_studio::usecase::cards::deckedit {
namespace {

using ports::testing::CountingEntropy;
using ports::testing::MemoryVault;

// The type line is what lets a note built on this pass as a deck.
constexpr std::string_view kHead = "---\nid: 01HYYYYYYYYYYYYYYYYYYYYYYY\ntype: deck\n---\n";

// Builds one card whose id is nine zeros and the n-th character of the id alphabet, so Card(1) is
// found as "0000000001". n must be a valid index into that alphabet. With id false the heading has
// no id, which leaves the write to give one.
std::string Card(int n, bool id = true) {
  std::string heading = "c" + std::to_string(n);
  if (id) heading += " ^" + std::string(9, '0') + std::string(1, format::kIDAlphabet[static_cast<size_t>(n)]);
  return "## " + heading + "\n\n[[Plain]]\n\n### Front\n\nf" + std::to_string(n) + "\n\n";
}

// The config points into both arguments, so they must outlive it.
Config PortsOf(MemoryVault& vault, CountingEntropy& entropy) {
  Config config;
  config.Readers = &vault.readers();
  config.Writers = &vault.writers();
  config.Notes = &vault.types();
  config.Links = &vault.links();
  config.Index = vault.Updater();
  config.Now = std::make_shared<base::testing::FakeClock>();
  config.Entropy = &entropy;
  return config;
}

// Member order matters: the config is built from the vault and entropy, the reader and writer from
// the config, and the edits keep references to those two.
class DeckEditsTest : public ::testing::Test {
 protected:
  DeckEditsTest() {
    // Two sections of three cards each.
    std::string body(kHead);
    body += "# One\n\n";
    for (int i = 0; i < 3; ++i) body += Card(i);
    body += "# Two\n\n";
    for (int i = 3; i < 6; ++i) body += Card(i);
    vault_.Put("d.md", body);
    vault_.Put("n.md", "---\ntype: note\n---\ntext\n");
  }
  // The baseline is left empty, so each edit is checked against the stat of its own read.
  DeckTarget Target(std::string path = "d.md") { return {vault_id_, std::move(path), {}}; }

  base::Context ctx_ = base::Context::Background();
  shared::note::domain::Vault vault_id_{shared::note::domain::VaultID("v1"), "Vault", "/v"};
  MemoryVault vault_;
  CountingEntropy entropy_;
  Config config_ = PortsOf(vault_, entropy_);
  Read read_{config_};
  Write write_{config_};
  DeckEdits edits_{read_, write_};
};

TEST_F(DeckEditsTest, AddCardToASectionTakesThePlaceAfterItsLastCard) {
  // Section 0 holds cards 0 to 2, so the new card must land at index 3, ahead of section Two.
  auto added = edits_.AddCard(ctx_, Target(), "Plain", 0, {{"Front", "new"}});
  ASSERT_TRUE(added) << added.error().Message();
  EXPECT_EQ(added->Result.Cards, 7);
  auto deck = read_.Deck(ctx_, vault_id_, "d.md");
  ASSERT_TRUE(deck);
  ASSERT_EQ(deck->Body.Cards.size(), 7u);
  EXPECT_EQ(deck->Body.Cards[3].CardID, added->CardID);
  EXPECT_FALSE(added->CardID.empty());
  EXPECT_EQ(deck->Body.Cards[3].Section, 0);

  const std::string before = vault_.Bytes("d.md");
  // With two sections the last index is 1, so 2 is the first one refused.
  auto none = edits_.AddCard(ctx_, Target(), "Plain", 2, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "this deck has 2 sections, so there is none standing at 2");
  EXPECT_EQ(vault_.Bytes("d.md"), before);
  auto last = edits_.AddCard(ctx_, Target(), "Plain", std::nullopt, {{"Front", "end"}});
  ASSERT_TRUE(last);
  EXPECT_TRUE(vault_.Bytes("d.md").ends_with("### Front\n\nend\n"));
}

TEST_F(DeckEditsTest, RefusalsWriteNothing) {
  // The same card twice gives two cards with one id, so an edit cannot tell which is meant.
  vault_.Put("twice.md", std::string(kHead) + Card(1) + Card(1));
  struct Case {
    std::string name;
    base::Result<EditResult> got;
    std::string message;
  };
  // The edits run while this array is built, so the check for writes after the loop covers all
  // five.
  const Case cases[] = {
      {"twice", edits_.EditCard(ctx_, Target("twice.md"), "0000000001", "", {{"Front", "x"}}),
       "two cards of this deck have that card id: 0000000001"},
      {"unknown", edits_.EditCard(ctx_, Target(), "zzzzzzzzzz", "", {}), "card not found in deck: zzzzzzzzzz"},
      {"not a deck", edits_.RemoveCard(ctx_, Target("n.md"), "0000000001"), "n.md: this note is not a deck"},
      {"missing", edits_.AddSection(ctx_, Target("gone.md"), "S"), "gone.md: there is no note at this path"},
      {"section", edits_.RenameSection(ctx_, Target(), 5, "S"), "section not found in deck: 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error().Message(), c.message);
  }
  EXPECT_TRUE(vault_.Writes().empty());
}

// Without a baseline the edit's own read is the baseline: a change made
// between that read and the write is refused, not overwritten.
TEST_F(DeckEditsTest, AChangeAfterTheEditsReadIsRefused) {
  // The hook replaces the deck after the edit has read it and before the write is stored, which
  // makes the race happen every time.
  vault_.BeforeWrite([&](const std::string&) { vault_.Put("d.md", std::string(kHead) + "someone else\n"); });
  auto got = edits_.RemoveCard(ctx_, Target(), "0000000001");
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), shared::note::edit::ErrChanged()));
  EXPECT_EQ(vault_.Bytes("d.md"), std::string(kHead) + "someone else\n");
}

TEST_F(DeckEditsTest, EditsKeepCRLFAndGiveIDsToOtherCards) {
  // The second card has no id and is not the one edited, yet the write must give it one.
  std::string body = std::string(kHead) + Card(1) + Card(2, false);
  std::string crlf;
  for (char c : body) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  vault_.Put("w.md", crlf);
  auto got = edits_.EditCard(ctx_, Target("w.md"), "0000000001", "", {{"Front", "changed"}, {"Back", "b"}});
  ASSERT_TRUE(got) << got.error().Message();
  const std::string bytes = vault_.Bytes("w.md");
  // Between CRLF line ends a "\r" always stands before the second "\n", so a bare pair would mean
  // that the edit wrote plain line feeds.
  EXPECT_EQ(bytes.find("\n\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("### Front\r\n\r\nchanged\r\n\r\n### Back\r\n\r\nb\r\n"), std::string::npos) << bytes;
  auto deck = read_.Deck(ctx_, vault_id_, "w.md");
  ASSERT_TRUE(deck);
  EXPECT_FALSE(deck->Body.Cards[1].CardID.empty());
}

TEST_F(DeckEditsTest, Pages) {
  std::string body(kHead);
  for (int i = 0; i < 60; ++i) body += "## c" + std::to_string(i) + "\n\n[[Plain]]\n\n### Front\n\nx\n\n### Back\n\ny\n\n";
  vault_.Put("big.md", body);
  struct Case {
    int64_t offset, limit;
    size_t count;
    std::string first;
  };
  // Offset 48 with limit 50 would reach 98 and stops at 60, leaving 12 cards. The others cover an
  // offset past the end, a zero limit, a negative offset read as 0 and a negative limit read as 0.
  const Case cases[] = {{48, 50, 12, "c48"}, {70, 50, 0, ""}, {0, 0, 0, ""}, {-5, 2, 2, "c0"}, {10, -1, 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    auto page = edits_.GetCardPage(ctx_, vault_id_, "big.md", c.offset, c.limit, "", {});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->Total, 60);
    ASSERT_EQ(page->Cards.size(), c.count);
    // An empty page has no first card to look at.
    if (c.count > 0) {
      EXPECT_EQ(page->Cards[0].Heading, c.first);
    }
  }
  // Offset 70 and limit 0 would give an empty page, so getting a card shows that the id overrides
  // them. The card has only a Front, so asking for Back leaves it without values.
  auto one = edits_.GetCardPage(ctx_, vault_id_, "d.md", 70, 0, "0000000004", {"Back"});
  ASSERT_TRUE(one);
  ASSERT_EQ(one->Cards.size(), 1u);
  EXPECT_EQ(one->Cards[0].Heading, "c4");
  EXPECT_TRUE(one->Cards[0].Values.empty());
  EXPECT_EQ(one->Sections, (std::vector<std::string>{"One", "Two"}));
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::usecase::cards::deckedit
