#include "views-flashcards-studio/backend/domain/review/history.h"

#include <algorithm>
#include <unordered_set>

#include "views-flashcards-studio/backend/domain/review/placement.h"

namespace quorl::views_flashcards_studio::domain::review {
namespace {

constexpr std::chrono::nanoseconds kLongestTook = std::chrono::seconds(60);

// Answers as for the day tallies: no undo lines, no undone ids, the first
// answer of an id; in input order.
std::vector<const Answer*> ChooseUnsorted(const std::vector<Answer>& answers) {
  std::unordered_set<std::string_view> undone;
  for (const Answer& a : answers) {
    if (a.IsUndo()) undone.insert(a.Undoes);
  }
  std::unordered_set<std::string_view> seen;
  std::vector<const Answer*> out;
  out.reserve(answers.size());
  for (const Answer& a : answers) {
    if (a.IsUndo() || undone.contains(a.ID) || !seen.insert(a.ID).second) continue;
    out.push_back(&a);
  }
  return out;
}

}  // namespace

void WalkHistory(const Scheduler& by, const History& history,
                 const std::function<void(const Schedule& before, const Answer& a)>& visit) {
  Schedules schedules;
  for (const Answer& a : history) {
    Schedule& s = schedules[a.ReviewCard];
    if (visit) visit(s, a);
    s = by.Next(s, a.At, a.Rating);
  }
}

void WalkAnswers(const Scheduler& by, const std::vector<Answer>& answers,
                 const std::function<void(const Schedule& before, const Answer& a)>& visit) {
  WalkHistory(by, OrderAnswers(answers), visit);
}

Schedules Replay(const History& history, const Day& day,
                 const std::function<SchedulingPolicy(const CardID&)>& policy) {
  struct Card {
    Schedule schedule;
    SchedulingPolicy policy;
  };
  std::unordered_map<CardID, Card, CardIDHash> cards;
  DueByDay counter(day);
  for (const Answer& a : history) {
    auto [it, added] = cards.try_emplace(a.ReviewCard);
    Card& c = it->second;
    if (added) c.policy = policy(a.ReviewCard);
    if (c.policy.By == nullptr) continue;  // a policy without a scheduler schedules nothing
    c.schedule = c.policy.By->Next(c.schedule, a.At, a.Rating);
    if (c.policy.Preset != nullptr) {
      c.schedule.Due = AssignDueDay(*c.policy.Preset, &counter, a.At, c.schedule.Due);
    }
  }
  Schedules out;
  out.reserve(cards.size());
  for (auto& [id, c] : cards) {
    if (c.policy.By != nullptr) out.emplace(id, c.schedule);
  }
  return out;
}

std::unordered_map<std::string, RecallTally> GetRetained(const History& history, const Scheduler& by,
                                                         const Day& day) {
  std::unordered_map<std::string, RecallTally> out;
  WalkHistory(by, history, [&](const Schedule& before, const Answer& a) {
    if (!by.IsSpaced(before)) return;
    RecallTally& t = out[day.GetName(a.At)];
    ++t.Tested;
    if (a.Rating != Rating::kAgain) ++t.Recalled;
  });
  return out;
}

std::unordered_map<std::string, Tally> GetDayTallies(const Day& day, const std::vector<Answer>& answers) {
  std::unordered_map<std::string, Tally> out;
  for (const Answer* a : ChooseUnsorted(answers)) {
    Tally& t = out[day.GetName(a->At)];
    ++t.Answered;
    switch (a->Rating) {
      case Rating::kAgain: ++t.Again; break;
      case Rating::kHard: ++t.Hard; break;
      case Rating::kGood: ++t.Good; break;
      case Rating::kEasy: ++t.Easy; break;
    }
  }
  return out;
}

std::unordered_map<std::string, Spent> GetSpentUnder(
    const Day& day, const std::string& day_name, const std::vector<Answer>& answers,
    const std::unordered_map<CardID, std::string, CardIDHash>& preset_of,
    const std::unordered_map<std::string, BudgetUnit>& unit_of) {
  std::unordered_map<std::string, Spent> out;
  std::unordered_set<CardID, CardIDHash> answered, counted;
  for (const Answer& a : OrderAnswers(answers)) {
    const bool earlier = !answered.insert(a.ReviewCard).second;
    const auto key = preset_of.find(a.ReviewCard);
    if (key == preset_of.end() || day.GetName(a.At) != day_name) continue;
    const auto unit = unit_of.find(key->second);
    const BudgetUnit u = unit == unit_of.end() ? BudgetUnit::kCards : unit->second;
    Spent& s = out[key->second];
    const bool counted_today = counted.contains(a.ReviewCard);
    if (IsCharged(u, counted_today)) {
      counted.insert(a.ReviewCard);
      ++s.Answered;
      if (earlier) {
        ++s.Reviews;
      } else {
        ++s.New;
      }
    }
    if (a.Took.count() > 0) s.Took += std::min(a.Took, kLongestTook);
  }
  return out;
}

std::unordered_set<CardID, CardIDHash> GetReviewed(const Day& day, const std::string& day_name,
                                                   const std::vector<Answer>& answers) {
  std::unordered_set<CardID, CardIDHash> out;
  for (const Answer& a : OrderAnswers(answers)) {
    if (day.GetName(a.At) == day_name) out.insert(a.ReviewCard);
  }
  return out;
}

int64_t Streak(const Day& day, const std::unordered_map<std::string, Tally>& tallies, base::Time now) {
  auto has = [&](base::Time t) {
    const auto it = tallies.find(day.GetName(t));
    return it != tallies.end() && it->second.Answered > 0;
  };
  base::Time t = now;
  if (!has(t)) t = day.AddDays(t, -1);
  int64_t streak = 0;
  // No streak is longer than the days with answers.
  while (streak <= static_cast<int64_t>(tallies.size()) && has(t)) {
    ++streak;
    t = day.AddDays(t, -1);
  }
  return streak;
}

}  // namespace quorl::views_flashcards_studio::domain::review
