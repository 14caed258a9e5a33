/*
 * Runs the curve projection over a small in-memory vault whose decks reach a preset in three ways:
 * by a direct link, by no link, and by a link that comes second. The fixture wires the use case to
 * fakes and a fixed clock. One test checks which decks and cards are counted for a preset and for
 * the defaults, the other that a goal out of range is refused before the vault is listed.
 */
#include "views-flashcards-studio/backend/usecase/curve/curve.h"

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"

namespace quorl::plugins::views_flashcards_studio::usecase::curve {
namespace {

using ports::testing::MemoryLogStores;
using ports::testing::MemoryNotes;
using ports::testing::MemoryVault;
using shared::note::domain::ResolvedLink;
using shared::note::domain::VaultID;
using std::chrono::hours;

const base::Time kNow = base::Time::FromUnixMillis(1741176000000);  // Wednesday 2025-03-05 12:00 UTC

std::string Deck(const std::vector<std::string>& ids) {
  std::string out = "---\ntype: deck\n---\n";
  for (const auto& id : ids) out += "## f ^" + id + "\n\n[[Vocabulary]]\n\n### Front\n\nf\n\n### Back\n\nb\n\n";
  return out;
}

review::Day Utc() {
  auto zone = review::LocateZone("UTC");
  EXPECT_TRUE(zone);
  return review::Day{hours(4), zone ? *zone : nullptr};
}

ResolvedLink PresetLink(std::string_view to) {
  ResolvedLink l;
  l.Target.Scheme = "name";
  l.Target.Value = std::string(to);
  l.Type = "preset";
  l.To = std::string(to);
  return l;
}

class CurveUseCaseTest : public ::testing::Test {
 protected:
  CurveUseCaseTest() {
    vault_.Put("models/Vocabulary.md",
               "---\ntype: card-model\nfields: [Front, Back]\n---\n## Forward\n\n### Front\n\n{{Front}}\n\n"
               "### Back\n\n{{Back}}\n");
    vault_.Put("presets/P.md", "---\ntype: preset\n---\n");
    vault_.Put("notes/Plain.md", "---\ntype: note\n---\n");
    vault_.Put("decks/p.md", Deck({"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc"}));
    vault_.Put("decks/q.md", Deck({"dddddddddd"}));
    vault_.Put("decks/odd.md", Deck({"eeeeeeeeee"}));
    vault_.SetLinks("decks/p.md", {PresetLink("presets/P.md")});
    // Points at P, but its first preset link is another note: not counted.
    vault_.SetLinks("decks/odd.md", {PresetLink("notes/Plain.md"), PresetLink("presets/P.md")});
    logs_.Put("v1", "01A",
              review::Write("x1", {"aaaaaaaaaa", "Forward"}, kNow.Add(-hours(24 * 20)), review::Rating::kGood,
                            std::chrono::seconds(4), ""));
    list_.Readers = &vault_.readers();
    list_.Types = &vault_.types();
    list_.Index = &index_;
    list_.Read = &reader_;
    schedules_.Logs = &logs_;
    schedules_.Scheduler = &fsrs_;
    schedules_.Day = Utc();
    schedules_.Presets = &presets_;
    // The list is copied, so its pointers must be set above. The copy still points to index_,
    // which lets a test set a fault there later and have it take effect.
    curve_.ReviewCards = list_;
    curve_.Schedules = &schedules_;
    curve_.Presets = &presets_;
    curve_.Logs = &logs_;
    curve_.Day = Utc();
    curve_.Now = &clock_;
    curve_.Cores = 4;
  }

  cards::Config MakeConfig() {
    cards::Config c;
    c.Readers = &vault_.readers();
    c.Links = &vault_.links();
    return c;
  }

  // Members are initialized in this order, and several take addresses of earlier ones: config_
  // needs vault_, read_ needs config_, reader_ needs read_, and presets_ needs vault_ and clock_.
  base::Context ctx_ = base::Context::Background();
  Vault v1_{VaultID("v1"), "Vault", "/v"};
  MemoryVault vault_;
  cards::Config config_ = MakeConfig();
  cards::Read read_{config_};
  reviewcards::CardsReader reader_{read_};
  MemoryNotes index_;
  reviewcards::ListReviewCards list_;
  MemoryLogStores logs_;
  base::testing::FakeClock clock_{kNow};
  schedules::NotePresets presets_{schedules::PresetConfig{&vault_.readers(), &vault_.links(), Utc(), &clock_}};
  review::FSRS fsrs_ = review::NewFSRS();
  schedules::Schedules schedules_;
  ProjectCurve curve_;
};

TEST_F(CurveUseCaseTest, TheCardsOfThePreset) {
  auto c = curve_.Execute(ctx_, v1_, "presets/P.md", review::Defaults());
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Decks, 1);
  EXPECT_EQ(c->Cards, 3);
  EXPECT_EQ(c->Unbegun, 2);
  EXPECT_EQ(c->Overdue, 1);  // answered twenty days ago as a new card
  EXPECT_EQ(c->Goal, sim::Goal::kMinutesADay);
  EXPECT_EQ(c->Points.size(), 25u);

  // The defaults: every deck is looked at, those read as the defaults match.
  auto d = curve_.Execute(ctx_, v1_, "", review::Defaults());
  ASSERT_TRUE(d) << d.error().Message();
  // The two decks are decks/q.md, which has no link, and decks/odd.md, whose first preset link
  // leads to a plain note and so reads as the defaults. Their two cards have no answers, hence 2
  // unbegun.
  EXPECT_EQ(d->Decks, 2);
  EXPECT_EQ(d->Cards, 2);
  EXPECT_EQ(d->Unbegun, 2);
}

TEST_F(CurveUseCaseTest, TheGoalIsCheckedBeforeAnythingIsRead) {
  review::Preset p = review::Defaults();
  p.Goal = review::Goal::kRetention;
  // Just under the lower bound of 0.7. The index is made to fail as well, so getting the goal's
  // message and not the index's shows that the check comes first.
  p.Retention = 0.699;
  index_.Fault = base::NewError("index down");
  auto c = curve_.Execute(ctx_, v1_, "presets/P.md", p);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "this setting is outside what a preset may hold: retention 0.699 is outside 0.7 to 0.99");
  // The bound itself is allowed, so this call passes the check and goes on to the failing index,
  // whose error comes back unwrapped.
  p.Retention = 0.7;
  auto next = curve_.Execute(ctx_, v1_, "presets/P.md", p);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), index_.Fault);
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::usecase::curve
