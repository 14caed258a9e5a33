// What is spent, reviewed, recalled and costs on a day, computed over a seeded log of
// thousands of cards in any order (undo lines before and after their
// answers, repeated ids, answers at the same instant, cards without a
// preset), against a plain transcription of the rules: sort every time,
// walk every answer, sort every list of times.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <unordered_set>

#include "views-flashcards-studio/backend/domain/review/allowance.h"
#include "views-flashcards-studio/backend/domain/review/history.h"
#include "views-flashcards-studio/backend/domain/review/testing/utc_day.h"

namespace quorl::plugins::views_flashcards_studio::domain::review {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

using PresetOf = std::unordered_map<CardID, std::string, CardIDHash>;
using UnitOf = std::unordered_map<std::string, BudgetUnit>;

// Under testing::Utc this is the very start of review day 2025-01-01, so the 90 days of the log
// end with 2025-03-31. In New York it is still 23:00 on 2024-12-31, so there that day holds
// answers too.
const base::Time kFirst = base::Time::FromUnixMillis(1735704000000);  // 2025-01-01T04:00Z

// Takes two passes because an undo line may stand before the answer it names: all undone ids are
// known before any answer is kept. Answers at one instant are ordered by id as text, so "a10"
// comes before "a9".
History PlainOrder(const std::vector<Answer>& answers) {
  std::unordered_set<std::string> undone, kept_ids;
  for (const Answer& a : answers) {
    if (a.IsUndo()) undone.insert(a.Undoes);
  }
  History kept;
  for (const Answer& a : answers) {
    // The insert comes last on purpose: it claims the id, so only an answer that passed the other
    // two tests may reach it. The first line with an id wins.
    if (!a.IsUndo() && !undone.contains(a.ID) && kept_ids.insert(a.ID).second) kept.push_back(a);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Answer& a, const Answer& b) {
    return a.At != b.At ? a.At < b.At : a.ID < b.ID;
  });
  return kept;
}

// Walks the history from its beginning, not just the named day, because whether a card is new or a
// review depends on answers of earlier days.
std::map<std::string, Spent> PlainSpent(const Day& day, const std::string& name, const History& ordered,
                                        const PresetOf& preset_of, const UnitOf& unit_of) {
  std::map<std::string, Spent> out;
  std::unordered_set<CardID, CardIDHash> answered, counted;
  for (const Answer& a : ordered) {
    // Recorded before the day and preset are checked. After the continue, a card first answered
    // yesterday would be taken for new today.
    const bool earlier = !answered.insert(a.ReviewCard).second;
    const auto key = preset_of.find(a.ReviewCard);
    if (key == preset_of.end() || day.GetName(a.At) != name) continue;
    const auto unit = unit_of.find(key->second);
    // A preset key without a unit is counted like kCards, once per card and day.
    const bool shows = unit != unit_of.end() && unit->second == BudgetUnit::kShows;
    Spent& s = out[key->second];
    // With "again" and then "good" on a card's first day, kCards gives one answered and one new,
    // while kShows gives two answered, one new and one review.
    if (shows || !counted.contains(a.ReviewCard)) {
      counted.insert(a.ReviewCard);
      ++s.Answered;
      ++(earlier ? s.Reviews : s.New);
    }
    // Outside the branch above, so a repeated answer adds its time even when the card is not
    // counted again. Zero and negative times add nothing, and one answer adds at most 60 s.
    if (a.Took.count() > 0) s.Took += std::min(a.Took, nanoseconds(seconds(60)));
  }
  return out;
}

std::set<CardID> PlainReviewed(const Day& day, const std::string& name, const History& ordered) {
  std::set<CardID> out;
  for (const Answer& a : ordered) {
    if (day.GetName(a.At) == name) out.insert(a.ReviewCard);
  }
  return out;
}

// Splits the answer times of each preset by whether the card was in the review phase before the
// answer, then takes a median of each list that has at least ten times.
std::map<std::string, AnswerCost> PlainCost(const Scheduler& by, const std::vector<Answer>& answers,
                                            const PresetOf& preset_of) {
  std::map<std::string, std::pair<std::vector<nanoseconds>, std::vector<nanoseconds>>> times;
  std::unordered_map<CardID, Schedule, CardIDHash> schedules;
  for (const Answer& a : PlainOrder(answers)) {
    Schedule& s = schedules[a.ReviewCard];
    const auto key = preset_of.find(a.ReviewCard);
    if (key != preset_of.end()) {
      // Makes the preset's entry even when this answer has no usable time, so such a preset still
      // comes out with the default costs.
      auto& t = times[key->second];
      if (a.Took.count() > 0) {
        (by.IsSpaced(s) ? t.second : t.first).push_back(std::min(a.Took, nanoseconds(seconds(60))));
      }
    }
    // Steps the card only after its phase was read above; stepping first would file the answer
    // under the phase it led to.
    s = by.Next(s, a.At, a.Rating);
  }
  // Needs a list that is not empty, which the size checks below ensure. Ten times give the mean of
  // the fifth and sixth, and a result under one second is raised to one second.
  const auto median = [](std::vector<nanoseconds> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return std::max(n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, nanoseconds(seconds(1)));
  };
  std::map<std::string, AnswerCost> out;
  for (const auto& [key, t] : times) {
    // The costs that stand until ten times are known: 20 s before the review phase and 8 s in it.
    // The two flags tell which of them were read from the log.
    AnswerCost c{seconds(20), seconds(8), false, false};
    if (t.first.size() >= 10) c = {median(t.first), c.Review, true, false};
    if (t.second.size() >= 10) {
      c.Review = median(t.second);
      c.ShouldReadReview = true;
    }
    out.emplace(key, c);
  }
  return out;
}

std::map<std::string, RecallTally> PlainRetained(const Scheduler& by, const Day& day, const History& ordered) {
  std::map<std::string, RecallTally> out;
  std::unordered_map<CardID, Schedule, CardIDHash> schedules;
  for (const Answer& a : ordered) {
    Schedule& s = schedules[a.ReviewCard];
    // The phase is the one before the answer, so "again" on a review card is tested but not
    // recalled. A day without such answers gets no entry.
    if (by.IsSpaced(s)) {
      RecallTally& t = out[day.GetName(a.At)];
      ++t.Tested;
      if (a.Rating != Rating::kAgain) ++t.Recalled;
    }
    s = by.Next(s, a.At, a.Rating);
  }
  return out;
}

struct SeededLog {
  std::vector<Answer> answers;
  PresetOf preset_of;
  UnitOf unit_of = {{"cards", BudgetUnit::kCards}, {"shows", BudgetUnit::kShows}};  // "other" has no unit
};

// 3,000 cards over 90 days, 60,000 answers; shuffled unless in_order.
SeededLog MakeLog(uint64_t seed, bool in_order) {
  // The seed fixes every draw below, so a failing log can be made again with the same standard
  // library.
  std::mt19937_64 rng(seed);
  SeededLog log;
  const char* keys[] = {"cards", "shows", "other"};
  for (int c = 0; c < 3000; ++c) {
    const CardID id{"c" + std::to_string(c), c % 7 == 0 ? "Back" : "Front"};
    if (c % 10 != 9) log.preset_of[id] = keys[c % 3];  // every tenth card has no preset
  }
  for (int k = 0; k < 60000; ++k) {
    const int c = static_cast<int>(rng() % 3000);
    Answer a;
    a.ID = "a" + std::to_string(k);
    // Has to follow the same rule as the ids built above, or every seventh card would miss its
    // preset.
    a.ReviewCard = {"c" + std::to_string(c), c % 7 == 0 ? "Back" : "Front"};
    // Whole seconds over 90 days, so that some answers share an instant.
    a.At = kFirst.Add(seconds(static_cast<int64_t>(rng() % (90 * 86400 / 30)) * 30));
    a.Rating = static_cast<Rating>(1 + rng() % 4);
    // One answer in twenty has no time and one in twenty has 300 s, over the 60 s cap; the rest
    // stay under 30 s.
    const uint64_t took = rng() % 20;
    a.Took = took == 0 ? nanoseconds(0) : took == 1 ? nanoseconds(seconds(300)) : milliseconds(rng() % 30000);
    log.answers.push_back(a);
    // An exact copy, so it does not matter which of the two the shuffle puts first.
    if (rng() % 100 == 0) log.answers.push_back(a);  // the same id twice
    if (rng() % 50 == 0) {
      Answer undo{"u" + std::to_string(k), {}, a.At.Add(seconds(5)), {}, {}, a.ID};
      // The answer was just added, so the list is not empty and the remainder is defined. Half of
      // the undo lines go to a random place, often ahead of their answer.
      const auto at = log.answers.begin() + static_cast<std::ptrdiff_t>(rng() % log.answers.size());
      log.answers.insert(rng() % 2 == 0 ? at : log.answers.end(), undo);
    }
  }
  if (in_order) {
    // Sorts by time alone, so answers that share an instant stay in the order they were made and
    // ties by id are still left to OrderAnswers. An undo is 5 s later than its answer and
    // therefore follows it here.
    std::stable_sort(log.answers.begin(), log.answers.end(),
                     [](const Answer& a, const Answer& b) { return a.At < b.At; });
  } else {
    std::shuffle(log.answers.begin(), log.answers.end(), rng);
  }
  return log;
}

// Copies into an ordered map, the type the plain functions return, so that the two can be compared
// directly.
template <typename K, typename V, typename H>
std::map<K, V> Sorted(const std::unordered_map<K, V, H>& m) {
  return {m.begin(), m.end()};
}

TEST(HistorySeededTest, SpentReviewedAndCostsAgreeWithThePlainRules) {
  const FSRS fsrs = NewFSRS();
  auto york = LocateZone("America/New_York");
  ASSERT_TRUE(york);
  // The second day starts at 02:30, a clock time that New York skips on 2025-03-09, when 02:00
  // becomes 03:00.
  const Day days[] = {testing::Utc(), Day{hours(2) + std::chrono::minutes(30), *york}};
  for (const bool in_order : {false, true}) {
    const SeededLog log = MakeLog(in_order ? 11 : 7, in_order);
    const History plain = PlainOrder(log.answers);
    const History history = OrderAnswers(log.answers);
    // Stops here on a difference, because the checks on the ordered history below would all fail
    // for the same reason.
    ASSERT_EQ(history, plain);
    const auto want_cost = PlainCost(fsrs, log.answers, log.preset_of);
    // All three preset keys must be there, so that the cost checks cannot pass on empty maps.
    ASSERT_EQ(want_cost.size(), 3u);
    EXPECT_EQ(Sorted(GetCostUnder(fsrs, log.answers, log.preset_of)), want_cost);
    EXPECT_EQ(Sorted(GetCostInHistory(fsrs, history, log.preset_of)), want_cost);
    const SpacedWalk walk = WalkSpaced(fsrs, history);
    // A walk that does not fit makes GetRetainedOfWalk give nothing, so this is settled before the
    // walk is used.
    ASSERT_TRUE(FitsHistory(walk, history.size()));
    EXPECT_EQ(Sorted(GetCostOfWalk(history, walk, log.preset_of)), want_cost);
    for (const Day& day : days) {
      EXPECT_EQ(Sorted(GetRetainedOfWalk(history, walk, day)), PlainRetained(fsrs, day, plain));
      // The first and last days, a busy day, the day DST began in New
      // York, and days before and after the log.
      for (const char* name : {"2024-12-31", "2025-01-01", "2025-02-14", "2025-03-09", "2025-03-31", "2025-04-01",
                               "2025-06-01", "2025-02-30", "not a day"}) {
        // No answer has the day name "2025-02-30" or "not a day", so for these the expected result
        // is an empty map.
        const auto want = PlainSpent(day, name, plain, log.preset_of, log.unit_of);
        EXPECT_EQ(Sorted(GetSpentUnder(day, name, log.answers, log.preset_of, log.unit_of)), want) << name;
        EXPECT_EQ(Sorted(GetSpentInHistory(day, name, history, log.preset_of, log.unit_of)), want) << name;
        const auto reviewed = GetReviewedInHistory(day, name, history);
        EXPECT_EQ(std::set<CardID>(reviewed.begin(), reviewed.end()), PlainReviewed(day, name, plain))
            << name;
      }
    }
  }
}

// St. John's turned its clocks back at 00:01 on 2010-11-07, to 23:01 of the
// day before: with days starting at midnight, the first minute of the 7th
// is followed by an hour of the 6th again.
TEST(HistorySeededTest, ADayThatComesBackIsStillOneDay) {
  auto johns = LocateZone("America/St_Johns");
  ASSERT_TRUE(johns);
  const Day day{hours(0), *johns};
  const auto at = [](const char* text) { return *base::ParseRFC3339(text); };
  struct Given {
    const char* card;
    const char* at;
    const char* day;
  };
  // The clock is 2:30 behind UTC until 02:31Z and 3:30 behind after it. So 02:30:30Z is 00:00:30
  // on the 7th, 02:45Z is 23:15 on the 6th, and 04:00Z is 00:30 on the 7th. In time order the day
  // names run 6, 7, 6, 6, 7, 7, so the answers of one day are not one unbroken run.
  const Given given[] = {
      {"c1", "2010-11-06T12:00:00Z", "2010-11-06"}, {"c2", "2010-11-07T02:30:30Z", "2010-11-07"},
      {"c3", "2010-11-07T02:45:00Z", "2010-11-06"}, {"c1", "2010-11-07T03:00:00Z", "2010-11-06"},
      {"c2", "2010-11-07T04:00:00Z", "2010-11-07"}, {"c4", "2010-11-07T12:00:00Z", "2010-11-07"},
  };
  std::vector<Answer> answers;
  PresetOf preset_of;
  for (const Given& g : given) {
    answers.push_back({"a" + std::to_string(answers.size()), {g.card, "Front"}, at(g.at), Rating::kGood,
                       seconds(10), ""});
    preset_of[answers.back().ReviewCard] = "cards";
    // Checks the zone's rules first: without this hour coming back, the comparisons below would
    // not test what they are meant to.
    ASSERT_EQ(day.GetName(answers.back().At), g.day) << g.at;
  }
  const UnitOf unit_of = {{"cards", BudgetUnit::kCards}};
  const History history = OrderAnswers(answers);
  for (const char* name : {"2010-11-06", "2010-11-07"}) {
    EXPECT_EQ(Sorted(GetSpentInHistory(day, name, history, preset_of, unit_of)),
              PlainSpent(day, name, history, preset_of, unit_of))
        << name;
    const auto reviewed = GetReviewedInHistory(day, name, history);
    EXPECT_EQ(std::set<CardID>(reviewed.begin(), reviewed.end()), PlainReviewed(day, name, history)) << name;
  }
  // Spelled out by hand, since the plain version relies on GetName as well. c1 and c3 were
  // answered between the two stretches of the 7th and must stay out.
  const auto seventh = GetReviewedInHistory(day, "2010-11-07", history);
  EXPECT_EQ(std::set<CardID>(seventh.begin(), seventh.end()),
            (std::set<CardID>{{"c2", "Front"}, {"c4", "Front"}}));
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::domain::review
