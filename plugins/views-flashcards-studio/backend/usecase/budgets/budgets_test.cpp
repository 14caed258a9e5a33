/*
 * Runs Budgets over an in-memory vault with the time fixed at kNow. Each test puts the preset
 * notes and deck links it needs, fills the fixture's cards and answers, calls Make, and then
 * checks which cards Spend admits or what GetStopError says. The setup has to come before Make,
 * because Get works out presets, spending and allowances at that moment.
 */
#include "views-flashcards-studio/backend/usecase/budgets/budgets.h"

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"

namespace quorl::plugins::views_flashcards_studio::usecase::budgets {
namespace {

using ports::testing::MemoryVault;
using shared::note::domain::ResolvedLink;
using shared::note::domain::VaultID;
using std::chrono::hours;
using std::chrono::nanoseconds;

const base::Time kNow = base::Time::FromUnixMillis(1741176000000);  // Wednesday 2025-03-05 12:00 UTC

review::Day Utc() {
  auto zone = review::LocateZone("UTC");
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value; the null zone below avoids reading a failed result.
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

class BudgetsTest : public ::testing::Test {
 protected:
  // n cards of a deck; due ones get a schedule due an hour ago, later ones
  // one due next week, new ones none.
  void AddCards(const std::string& deck, int n, char kind) {
    for (int i = 0; i < n; ++i) {
      ReviewCard c;
      c.Deck = deck;
      // The running card count keeps IDs unique, also when one deck is filled by several calls.
      c.ID = {deck + std::to_string(cards_.size()), "Forward"};
      if (kind != 'n') {
        review::Schedule s;
        s.Last = kNow.Add(-hours(48));
        // Each due card is one nanosecond later than a card added just before it, so the expected
        // due order is the order of adding and does not rest on ties.
        s.Due = kind == 'd' ? kNow.Add(-hours(1)).Add(nanoseconds(static_cast<int64_t>(cards_.size()))) : kNow.Add(hours(24 * 7));
        s.Reps = 2;
        s.Stability = 3;
        s.Difficulty = 5;
        s.Phase = review::Phase::kReview;
        schedules_[c.ID] = s;
      }
      cards_.push_back(c);
    }
  }

  void Answered(const review::CardID& id, nanoseconds took) {
    review::Answer a;
    a.ID = "ans" + std::to_string(answers_.size());
    a.ReviewCard = id;
    // Two hours before kNow is 10:00 on the same day, so the answer counts toward today's
    // spending.
    a.At = kNow.Add(-hours(2));
    a.Rating = review::Rating::kGood;
    a.Took = took;
    answers_.push_back(a);
  }

  // The returned Budgets points into cards_ and schedules_, so add no cards between this call and
  // Spend: a card unknown to Get has no preset entry, and the lookup in Spend would throw.
  base::Result<Budgets> Make() {
    reads_ = presets_.Execute();
    Inputs in;
    in.Reads = reads_.get();
    in.Day = Utc();
    in.Cards = &cards_;
    in.Schedules = &schedules_;
    in.Answers = &answers_;
    in.Default = &fsrs_;
    in.Now = kNow;
    return Budgets::Get(ctx_, v1_, in);
  }

  std::vector<std::string> Decks(const std::vector<size_t>& picked) {
    std::vector<std::string> out;
    for (size_t i : picked) out.push_back(cards_[i].Deck);
    return out;
  }

  base::Context ctx_ = base::Context::Background();
  Vault v1_{VaultID("v1"), "Vault", "/v"};
  MemoryVault vault_;
  base::testing::FakeClock clock_{kNow};
  schedules::NotePresets presets_{schedules::PresetConfig{&vault_.readers(), &vault_.links(), Utc(), &clock_}};
  std::unique_ptr<schedules::PresetReads> reads_;
  review::FSRS fsrs_ = review::NewFSRS();
  std::vector<ReviewCard> cards_;
  review::Schedules schedules_;
  std::vector<review::Answer> answers_;
};

TEST_F(BudgetsTest, MinutesEqualToTheCostAreEnough) {
  // 20 minutes pay for 150 reviews of 8 s exactly; 1 ns spent today leaves 149.
  for (const auto& [took, want] : {std::pair{nanoseconds(0), size_t{150}}, std::pair{nanoseconds(1), size_t{149}}}) {
    cards_.clear();
    schedules_.clear();
    answers_.clear();
    AddCards("decks/a.md", 150, 'd');
    AddCards("decks/a.md", 1, 'l');
    // The answer goes to the card due next week, so it uses time without touching the 150 due
    // ones. 150 times 8 s is 1200 s, the full 20 minutes; with 1 ns gone, 149 reviews take 1192 s
    // and the rest is just short of 8 s.
    Answered(cards_.back().ID, took);
    auto b = Make();
    ASSERT_TRUE(b) << b.error().Message();
    EXPECT_EQ(b->Spend({}).Due.size(), want) << took.count();
  }
}

TEST_F(BudgetsTest, ABindingReviewLimitOfZeroStillDealsNewCards) {
  vault_.Put("presets/R.md", "---\ntype: preset\ngoal: retention\nreviews_a_day: 0\nnew_a_day: 5\n---\n");
  vault_.SetLinks("decks/a.md", {PresetLink("presets/R.md")});
  AddCards("decks/a.md", 3, 'd');
  AddCards("decks/a.md", 4, 'n');
  auto b = Make();
  ASSERT_TRUE(b) << b.error().Message();
  // All three due cards are refused, yet Deal moves past them and reaches the new ones; the four
  // fit under the limit of five.
  const Admitted got = b->Spend({});
  EXPECT_TRUE(got.Due.empty());
  EXPECT_EQ(got.New.size(), 4u);
}

TEST_F(BudgetsTest, WhatADeckLeavesGoesToTheOthersInASecondPass) {
  // One minute a day: deck a's part (5.45 s) pays for none of its 8 s
  // reviews, deck b's (54.5 s) for six; the 12 s left buy b a seventh.
  vault_.Put("presets/M.md", "---\ntype: preset\nminutes_a_day: 1\n---\n");
  vault_.SetLinks("decks/a.md", {PresetLink("presets/M.md")});
  vault_.SetLinks("decks/b.md", {PresetLink("presets/M.md")});
  AddCards("decks/a.md", 1, 'd');
  AddCards("decks/b.md", 10, 'd');
  auto b = Make();
  ASSERT_TRUE(b) << b.error().Message();
  // After the first pass b has 4 cards waiting and a has 1, so b comes first in the second pass.
  // Its seventh review leaves 4 s, too little for a's card; were a served first, its deck would
  // show up here.
  const Admitted got = b->Spend({});
  EXPECT_EQ(Decks(got.Due), std::vector<std::string>(7, "decks/b.md"));
}

TEST_F(BudgetsTest, ScopesAndDueOrder) {
  vault_.Put("presets/R.md", "---\ntype: preset\ngoal: retention\n---\n");
  vault_.SetLinks("decks/b.md", {PresetLink("presets/R.md")});
  // The cards get positions 0 and 1 for b, 2 and 3 for a, then 4 for the later one and 5 for the
  // new one; the expected lists below use these numbers. Deck a has no link and so falls to the
  // default preset.
  AddCards("decks/b.md", 2, 'd');
  AddCards("decks/a.md", 2, 'd');
  AddCards("decks/a.md", 1, 'l');  // scheduled, not due: in neither list
  AddCards("decks/a.md", 1, 'n');
  const struct {
    Scope scope;
    std::vector<size_t> due, fresh;
  } cases[] = {
      {{}, {0, 1, 2, 3}, {5}},
      {{"decks/a.md", "", false}, {2, 3}, {5}},
      {{"", "presets/R.md", true}, {0, 1}, {}},
      {{"decks/b.md", "", true}, {2, 3}, {5}},  // the preset flag asks the default preset ""
  };
  for (const auto& c : cases) {
    // Built anew for each case, since Spend uses the allowances up.
    auto b = Make();
    ASSERT_TRUE(b);
    const Admitted got = b->Spend(c.scope);
    EXPECT_EQ(got.Due, c.due) << c.scope.Deck << c.scope.Preset;
    EXPECT_EQ(got.New, c.fresh) << c.scope.Deck << c.scope.Preset;
  }
}

TEST_F(BudgetsTest, StopErrors) {
  vault_.Put("presets/Off.md",
             "---\ntype: preset\nload: {sun: 0, mon: 0, tue: 0, wed: 0, thu: 0, fri: 0, sat: 0}\n---\n");
  vault_.SetLinks("decks/off.md", {PresetLink("presets/Off.md")});
  AddCards("decks/off.md", 2, 'd');
  AddCards("decks/a.md", 1, 'l');
  auto b = Make();
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_TRUE(b->Spend({}).Due.empty());
  const struct {
    std::string preset;
    const char* text;
  } cases[] = {
      {"presets/Off.md", "this preset schedules nothing today: it is paused"},
      {"presets/Unused.md", "this preset schedules nothing today: no deck of this vault is scheduled by it"},
      {"", "this preset schedules nothing today: no cards due"},
  };
  for (const auto& c : cases) {
    const base::Error err = b->GetStopError(c.preset);
    EXPECT_EQ(err.Message(), c.text);
    EXPECT_TRUE(base::Is(err, ErrNothingToday()));
  }
  // The last card belongs to the default preset and is not due. One answer today is enough to
  // change that preset's reason from no cards due to budget spent.
  Answered(cards_.back().ID, std::chrono::seconds(3));
  auto spent = Make();
  ASSERT_TRUE(spent);
  EXPECT_EQ(spent->GetStopError("").Message(), "this preset schedules nothing today: daily budget spent");
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::usecase::budgets
