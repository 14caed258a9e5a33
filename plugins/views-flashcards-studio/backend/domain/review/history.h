// What is computed from a history of answers: schedules, recall tallies,
// day tallies, what was spent under a preset, the cards reviewed on a day
// and the streak. Everything is recomputed from the logs at every request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/time.h"
#include "views-flashcards-studio/backend/domain/review/answer.h"
#include "views-flashcards-studio/backend/domain/review/day.h"
#include "views-flashcards-studio/backend/domain/review/fsrs.h"
#include "views-flashcards-studio/backend/domain/review/preset.h"

namespace quorl::plugins::views_flashcards_studio::domain::review {

// How one review card is scheduled. Both are lent by whoever made the
// policy and outlive the replay.
struct SchedulingPolicy {
  const Scheduler* By = nullptr;
  const review::Preset* Preset = nullptr;
};

using Schedules = std::unordered_map<CardID, Schedule, CardIDHash>;

struct RecallTally {
  int64_t Tested = 0;
  int64_t Recalled = 0;
  friend bool operator==(const RecallTally&, const RecallTally&) = default;
};

struct Tally {
  int64_t Answered = 0, Again = 0, Hard = 0, Good = 0, Easy = 0;
  friend bool operator==(const Tally&, const Tally&) = default;
};

struct Spent {
  int64_t Answered = 0, New = 0, Reviews = 0;
  std::chrono::nanoseconds Took{0};
  friend bool operator==(const Spent&, const Spent&) = default;
};

// Walks a history that is already active and ordered: visit sees each
// card's schedule before the answer, then the card steps on.
void WalkHistory(const Scheduler& by, const History& history,
                 const std::function<void(const Schedule& before, const Answer& a)>& visit);
// The same over any answers, made active and ordered first.
void WalkAnswers(const Scheduler& by, const std::vector<Answer>& answers,
                 const std::function<void(const Schedule& before, const Answer& a)>& visit);

// What answer costs take from a walk of an ordered history, and what the
// schedule cache keeps of one: for each answer, whether the scheduler had
// its card in the review phase before it, and the card's number (cards are
// numbered 0, 1, ... as they first answer).
struct SpacedWalk {
  std::vector<bool> Spaced;
  std::vector<uint32_t> Cards;
  friend bool operator==(const SpacedWalk&, const SpacedWalk&) = default;
};
SpacedWalk WalkSpaced(const Scheduler& by, const History& history);
// Whether walk fits a history of n answers: one flag and one card number
// each, every number at most one above the numbers before it.
bool FitsHistory(const SpacedWalk& walk, size_t n);

// Every review card's schedule after the history (active and ordered), each
// due day placed by its preset with one counter across all cards. policy is
// asked once per review card.
Schedules Replay(const History& history, const Day& day,
                 const std::function<SchedulingPolicy(const CardID&)>& policy);

// By review-day name, the answers to cards in the review phase and how many
// of them were recalled (anything but "again").
std::unordered_map<std::string, RecallTally> GetRetained(const History& history, const Scheduler& by,
                                                         const Day& day);
// The same from a walk of the history by that scheduler (WalkSpaced); a
// walk that does not fit the history gives nothing.
std::unordered_map<std::string, RecallTally> GetRetainedOfWalk(const History& history, const SpacedWalk& walk,
                                                               const Day& day);

// By review-day name, the answers and their ratings (undone answers and
// repeated ids left out).
std::unordered_map<std::string, Tally> GetDayTallies(const Day& day, const std::vector<Answer>& answers);

// By preset key, what was spent on the named review day. unit_of gives each
// preset key its counting unit; cards without a preset key are skipped.
std::unordered_map<std::string, Spent> GetSpentUnder(
    const Day& day, const std::string& day_name, const std::vector<Answer>& answers,
    const std::unordered_map<CardID, std::string, CardIDHash>& preset_of,
    const std::unordered_map<std::string, BudgetUnit>& unit_of);

// The review cards answered on the named review day.
std::unordered_set<CardID, CardIDHash> GetReviewed(const Day& day, const std::string& day_name,
                                                   const std::vector<Answer>& answers);

// The same two over a history that is already active and ordered (as
// ReviewLog::GetHistory gives it): nothing is sorted again, and only the
// answers of the days around the named one are looked at one by one.
std::unordered_map<std::string, Spent> GetSpentInHistory(
    const Day& day, const std::string& day_name, const History& history,
    const std::unordered_map<CardID, std::string, CardIDHash>& preset_of,
    const std::unordered_map<std::string, BudgetUnit>& unit_of);
std::unordered_set<CardID, CardIDHash> GetReviewedInHistory(const Day& day, const std::string& day_name,
                                                            const History& history);

// Consecutive review days with answers, ending today or, when today has
// none yet, yesterday.
int64_t Streak(const Day& day, const std::unordered_map<std::string, Tally>& tallies, base::Time now);

}  // namespace quorl::plugins::views_flashcards_studio::domain::review
