/*
 * Checks the history computations on short logs whose results can be worked out by hand. Times are
 * offsets from the start of one review day, so a negative offset falls on the day before. Replay
 * and GetRetained are given answers already in time order, as they require, while the tallies and
 * spending take raw answers, among them an undo line and a repeated id. Expected schedules come
 * from stepping the same scheduler directly, not from fixed dates.
 */
#include "views-flashcards-studio/backend/domain/review/history.h"

#include <gtest/gtest.h>

#include "views-flashcards-studio/backend/domain/review/testing/utc_day.h"

namespace quorl::plugins::views_flashcards_studio::domain::review {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

const base::Time kDayStart = base::Time::FromUnixMillis(1740801600000);  // 2025-03-01T04:00Z

using testing::Utc;

// Leaves Undoes empty, so what it builds is an answer and not an undo line.
Answer Ans(std::string id, std::string card, base::Time at, Rating r = Rating::kGood,
           std::chrono::nanoseconds took = {}) {
  return Answer{std::move(id), CardID{std::move(card), "Front"}, at, r, took, {}};
}

base::Time Day0(std::chrono::nanoseconds d) { return kDayStart.Add(d); }

TEST(ReplayTest, StepsEachCardWithItsPolicy) {
  const FSRS def = NewFSRS();
  const FSRS low = NewFSRSAt(0.7);
  Preset uneven = Defaults();
  // With the even load off, due days are left as the scheduler gives them and can be compared with
  // plain Next calls.
  uneven.IsEvenLoad = false;
  // The two cards take turns, so a schedule carried over from one card to the other would show.
  const History h = {Ans("a", "c1", Day0(hours(1))), Ans("b", "c2", Day0(hours(1))),
                     Ans("c", "c1", Day0(hours(2))), Ans("d", "c2", Day0(hours(2)))};
  int asked = 0;
  const Schedules got = Replay(h, Utc(), [&](const CardID& id) {
    ++asked;
    return SchedulingPolicy{id.Card == "c1" ? &def : &low, &uneven};
  });
  EXPECT_EQ(asked, 2);  // once per review card
  ASSERT_EQ(got.size(), 2u);
  const Schedule c1 = def.Next(def.Next(Schedule{}, h[0].At, Rating::kGood), h[2].At, Rating::kGood);
  const Schedule c2 = low.Next(low.Next(Schedule{}, h[1].At, Rating::kGood), h[3].At, Rating::kGood);
  EXPECT_EQ(got.at(CardID{"c1", "Front"}), c1);
  EXPECT_EQ(got.at(CardID{"c2", "Front"}), c2);
}

TEST(ReplayTest, OneCounterAcrossAllCards) {
  const FSRS f = NewFSRS();
  const Preset even = Defaults();
  // Five cards answered "easy" at the same moment all fall due 16 days on;
  // each later one sees the days taken before it and is spread over the window.
  History h;
  // The window for 16 days is 13 to 19. With equal shares the first card stays on 16 and the next
  // four take 13, 14, 15 and 17, the first free day each time.
  for (int i = 0; i < 5; ++i) h.push_back(Ans("a" + std::to_string(i), "c" + std::to_string(i), Day0(hours(1)), Rating::kEasy));
  const Schedules got = Replay(h, Utc(), [&](const CardID&) { return SchedulingPolicy{&f, &even}; });
  std::set<int64_t> days;
  for (const auto& [id, s] : got) days.insert(Utc().GetDayNumber(s.Due));
  EXPECT_EQ(days.size(), 5u);
}

TEST(HistoryTest, RetainedCountsOnlyReviewPhaseAnswers) {
  const FSRS f = NewFSRS();
  const History h = {
      Ans("a", "c1", Day0(hours(1)), Rating::kEasy),  // new: not tested
      Ans("b", "c1", Day0(hours(24 * 20)), Rating::kHard),
      Ans("c", "c1", Day0(hours(24 * 20 + 1)), Rating::kAgain),
      Ans("d", "c1", Day0(hours(24 * 20 + 2)), Rating::kGood),  // relearning: not tested
  };
  const auto got = GetRetained(h, f, Utc());
  ASSERT_EQ(got.size(), 1u);
  // Tested are "hard" and "again", and only "hard" is recalled. The first "easy" met a new card,
  // so its day has no entry at all.
  EXPECT_EQ(got.at("2025-03-21"), (RecallTally{2, 1}));
}

TEST(HistoryTest, DayTalliesByReviewDay) {
  std::vector<Answer> answers = {
      Ans("a", "c1", Day0(minutes(-1)), Rating::kAgain),  // 03:59: the day before
      Ans("b", "c1", Day0(hours(1)), Rating::kHard),      Ans("c", "c2", Day0(hours(2)), Rating::kEasy),
      Ans("c", "c3", Day0(hours(3)), Rating::kEasy),      // same id: once
      Ans("d", "c2", Day0(hours(4)), Rating::kGood),
  };
  // Undoes "d", so the "good" rating must vanish from the tally of 2025-03-01.
  Answer undo;
  undo.ID = "u";
  undo.At = Day0(hours(5));
  undo.Undoes = "d";
  answers.push_back(undo);
  const auto got = GetDayTallies(Utc(), answers);
  EXPECT_EQ(got.at("2025-02-28"), (Tally{1, 1, 0, 0, 0}));
  // Left are "b" as hard and one "c" as easy; the second "c" does not count although it names
  // another card.
  EXPECT_EQ(got.at("2025-03-01"), (Tally{2, 0, 1, 0, 1}));
}

TEST(HistoryTest, SpentUnderCardsAndShows) {
  const std::vector<Answer> answers = {
      Ans("a", "c1", Day0(hours(1)), Rating::kAgain, seconds(10)),
      Ans("b", "c1", Day0(hours(2)), Rating::kGood, minutes(5)),  // counts 60 s
      Ans("c", "c1", Day0(hours(3)), Rating::kGood, seconds(-1)),
      Ans("d", "c9", Day0(hours(3)), Rating::kGood, seconds(7)),  // no preset key: skipped
  };
  const std::unordered_map<CardID, std::string, CardIDHash> preset_of = {{CardID{"c1", "Front"}, "p"}};
  // Both units give 10 + 60 = 70 s, as time is summed over all answers of the card. Cards counts
  // c1 once, as new; shows counts three answers, one new and two reviews, including the one with
  // negative time.
  const struct {
    BudgetUnit unit;
    Spent want;
  } cases[] = {
      {BudgetUnit::kCards, Spent{1, 1, 0, seconds(70)}},
      {BudgetUnit::kShows, Spent{3, 1, 2, seconds(70)}},
  };
  for (const auto& c : cases) {
    const auto got = GetSpentUnder(Utc(), "2025-03-01", answers, preset_of, {{"p", c.unit}});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.at("p"), c.want) << BudgetUnitName(c.unit);
  }
  // A card first answered yesterday is a review today.
  const std::vector<Answer> later = {Ans("y", "c1", Day0(hours(-5))), Ans("t", "c1", Day0(hours(1)))};
  // The earlier answer is at 23:00Z on 2025-02-28. It is not spent today, but it makes today's
  // answer a review.
  EXPECT_EQ(GetSpentUnder(Utc(), "2025-03-01", later, preset_of, {{"p", BudgetUnit::kCards}}).at("p"),
            (Spent{1, 0, 1, {}}));
  EXPECT_EQ(GetReviewed(Utc(), "2025-03-01", later).size(), 1u);
  EXPECT_TRUE(GetReviewed(Utc(), "2025-03-02", later).empty());
}

TEST(HistoryTest, Streaks) {
  const Day day = Utc();
  const base::Time now = Day0(hours(10));
  // Now is ten hours into its review day, so each step of 24 hours lands in another day. The ids
  // differ by day because repeated ids are dropped.
  auto tallies_on = [&](std::vector<int> days_back) {
    std::vector<Answer> answers;
    for (int d : days_back) answers.push_back(Ans("a" + std::to_string(d), "c", now.Add(hours(-24 * d))));
    return GetDayTallies(day, answers);
  };
  // A day without answers yet does not break the streak; it is counted back from yesterday.
  EXPECT_EQ(Streak(day, tallies_on({1, 2}), now), 2);
  EXPECT_EQ(Streak(day, tallies_on({0, 1, 2}), now), 3);
  // Neither today nor yesterday has answers, so the older run no longer counts.
  EXPECT_EQ(Streak(day, tallies_on({2, 3}), now), 0);
  EXPECT_EQ(Streak(day, tallies_on({0, 2, 3}), now), 1);
  EXPECT_EQ(Streak(day, {}, now), 0);
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::domain::review
