#include "views-flashcards-studio/backend/domain/review/history.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "views-flashcards-studio/backend/domain/review/placement.h"

namespace quorl::plugins::views_flashcards_studio::domain::review {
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

// The stretch of an ordered history that holds every answer of review day
// n, and more. A review day's instants need not be one stretch (a zone that
// turns its clocks back across the day's start returns to the day before),
// so callers check each answer's day; but every one of them lies within the
// UTC dates n - 1 to n + 5, since a review day is at most four calendar dates
// before the local date and a zone is less than a day from UTC.
std::pair<size_t, size_t> NearDay(int64_t n, const History& history) {
  constexpr __int128 kNanosPerDay = 86'400'000'000'000;
  const auto at = [](__int128 ns) {
    return base::Time::FromUnixNanos(static_cast<int64_t>(std::clamp<__int128>(
        ns, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max())));
  };
  const base::Time from = at((n - 2) * kNanosPerDay), to = at((n + 7) * kNanosPerDay);
  // The zero time sorts first and is read as the epoch.
  const bool holds_epoch = from.UnixNanos() <= 0 && to.UnixNanos() > 0;
  const auto begin = holds_epoch ? history.begin()
                                 : std::partition_point(history.begin(), history.end(),
                                                        [&](const Answer& a) { return a.At < from; });
  const auto end = std::partition_point(begin, history.end(), [&](const Answer& a) { return a.At < to; });
  return {static_cast<size_t>(begin - history.begin()), static_cast<size_t>(end - history.begin())};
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

SpacedWalk WalkSpaced(const Scheduler& by, const History& history) {
  SpacedWalk out;
  out.Spaced.resize(history.size());
  out.Cards.resize(history.size());
  std::unordered_map<CardID, uint32_t, CardIDHash> index;
  std::vector<Schedule> schedules;
  for (size_t i = 0; i < history.size(); ++i) {
    const Answer& a = history[i];
    const auto [it, added] = index.try_emplace(a.ReviewCard, static_cast<uint32_t>(schedules.size()));
    if (added) schedules.emplace_back();
    Schedule& s = schedules[it->second];
    out.Spaced[i] = by.IsSpaced(s);
    out.Cards[i] = it->second;
    s = by.Next(s, a.At, a.Rating);
  }
  return out;
}

bool FitsHistory(const SpacedWalk& walk, size_t n) {
  if (walk.Spaced.size() != n || walk.Cards.size() != n) return false;
  uint64_t next = 0;  // the number a card not seen yet gets
  for (const uint32_t c : walk.Cards) {
    if (c > next) return false;
    if (c == next) ++next;
  }
  return true;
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
  return GetRetainedOfWalk(history, WalkSpaced(by, history), day);
}

std::unordered_map<std::string, RecallTally> GetRetainedOfWalk(const History& history, const SpacedWalk& walk,
                                                               const Day& day) {
  std::unordered_map<std::string, RecallTally> out;
  if (!FitsHistory(walk, history.size())) return out;
  for (size_t i = 0; i < history.size(); ++i) {
    if (!walk.Spaced[i]) continue;
    const Answer& a = history[i];
    RecallTally& t = out[day.GetName(a.At)];
    ++t.Tested;
    if (a.Rating != Rating::kAgain) ++t.Recalled;
  }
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
  return GetSpentInHistory(day, day_name, OrderAnswers(answers), preset_of, unit_of);
}

std::unordered_set<CardID, CardIDHash> GetReviewed(const Day& day, const std::string& day_name,
                                                   const std::vector<Answer>& answers) {
  return GetReviewedInHistory(day, day_name, OrderAnswers(answers));
}

std::unordered_map<std::string, Spent> GetSpentInHistory(
    const Day& day, const std::string& day_name, const History& history,
    const std::unordered_map<CardID, std::string, CardIDHash>& preset_of,
    const std::unordered_map<std::string, BudgetUnit>& unit_of) {
  std::unordered_map<std::string, Spent> out;
  const auto n = ReadDayNumberName(day_name);
  if (!n) return out;  // no answer's day has that name
  const auto [first, last] = NearDay(*n, history);
  // Each card answered on the day under a preset key, with whether it was
  // answered before the answer at hand; the history before the stretch is
  // only looked up in this small map.
  struct Today {
    const std::string* key;
    bool earlier = false;
    bool counted = false;
  };
  std::unordered_map<CardID, Today, CardIDHash> today;
  std::vector<bool> on_day(last - first);
  const DueByDay days(day);
  for (size_t i = first; i < last; ++i) {
    if (days.GetDayNumber(history[i].At) != *n) continue;
    on_day[i - first] = true;
    const auto key = preset_of.find(history[i].ReviewCard);
    if (key != preset_of.end()) today.try_emplace(history[i].ReviewCard, Today{&key->second});
  }
  if (today.empty()) return out;
  size_t unseen = today.size();
  for (size_t i = first; i > 0 && unseen > 0; --i) {
    const auto it = today.find(history[i - 1].ReviewCard);
    if (it != today.end() && !it->second.earlier) {
      it->second.earlier = true;
      --unseen;
    }
  }
  for (size_t i = first; i < last; ++i) {
    const Answer& a = history[i];
    const auto it = today.find(a.ReviewCard);
    if (it == today.end()) continue;
    Today& card = it->second;
    const bool earlier = card.earlier;
    card.earlier = true;
    if (!on_day[i - first]) continue;
    const auto unit = unit_of.find(*card.key);
    const BudgetUnit u = unit == unit_of.end() ? BudgetUnit::kCards : unit->second;
    Spent& s = out[*card.key];
    if (IsCharged(u, card.counted)) {
      card.counted = true;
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

std::unordered_set<CardID, CardIDHash> GetReviewedInHistory(const Day& day, const std::string& day_name,
                                                            const History& history) {
  std::unordered_set<CardID, CardIDHash> out;
  const auto n = ReadDayNumberName(day_name);
  if (!n) return out;
  const auto [first, last] = NearDay(*n, history);
  const DueByDay days(day);
  for (size_t i = first; i < last; ++i) {
    if (days.GetDayNumber(history[i].At) == *n) out.insert(history[i].ReviewCard);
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

}  // namespace quorl::plugins::views_flashcards_studio::domain::review
