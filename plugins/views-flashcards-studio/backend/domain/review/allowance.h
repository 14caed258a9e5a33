// What a preset allows on a review day, how a whole budget is divided among
// weights, and the typical time an answer costs under each preset.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "views-flashcards-studio/backend/domain/review/answer.h"
#include "views-flashcards-studio/backend/domain/review/day.h"
#include "views-flashcards-studio/backend/domain/review/fsrs.h"
#include "views-flashcards-studio/backend/domain/review/history.h"
#include "views-flashcards-studio/backend/domain/review/preset.h"

namespace quorl::plugins::views_flashcards_studio::domain::review {

struct Budget {
  int64_t New = 0;
  int64_t Reviews = 0;
  double Minutes = 0;
  friend bool operator==(const Budget&, const Budget&) = default;
};

// The setting that limits each quantity.
struct Limits {
  BudgetName New = BudgetName::kNone;
  BudgetName Reviews = BudgetName::kNone;
  BudgetName Minutes = BudgetName::kNone;
  BudgetName Backlog = BudgetName::kNone;
  friend bool operator==(const Limits&, const Limits&) = default;
};

struct Allowance {
  Budget Keeps;  // the day's budget
  // What is left after what was spent; below zero when more was done.
  int64_t New = 0;
  int64_t Reviews = 0;
  std::chrono::nanoseconds Minutes{0};
  review::Limits Limits;
  int64_t Backlog = 100;  // per cent
  StopReason Stops = StopReason::kNone;

  bool IsPaused() const { return Stops != StopReason::kNone; }
  // Whether the next card should be a due one, given how many due (debt)
  // and new (begun) cards were admitted so far.
  bool IsNextCardDebt(int64_t debt, int64_t begun, bool due_left, bool new_left) const;
};

// days_to_learn: the days a card begun today needs to count as learned; -1
// when none is known.
Allowance GetAllowance(const Preset& preset, const Day& day, base::Time now, const Spent& spent,
                       int64_t not_begun, int64_t days_to_learn);

// Whole shares of a budget by weight: every weight its own when the budget
// covers them all, else shares rounded down and the rest, one each, by the
// largest fractions cut off.
std::vector<int64_t> DivideBudget(int64_t budget, const std::vector<int64_t>& weights);

struct AnswerCost {
  std::chrono::nanoseconds New{0};  // an answer to a card not yet in the review phase
  std::chrono::nanoseconds Review{0};
  bool ShouldReadNew = false;  // each true when its duration is a median of enough answers
  bool ShouldReadReview = false;
  friend bool operator==(const AnswerCost&, const AnswerCost&) = default;
};

// By preset key, the typical answer times from the answers of its cards.
std::unordered_map<std::string, AnswerCost> GetCostUnder(
    const Scheduler& by, const std::vector<Answer>& answers,
    const std::unordered_map<CardID, std::string, CardIDHash>& preset_of);
// The same over a history that is already active and ordered.
std::unordered_map<std::string, AnswerCost> GetCostInHistory(
    const Scheduler& by, const History& history,
    const std::unordered_map<CardID, std::string, CardIDHash>& preset_of);
// The same from a walk already made (WalkSpaced by the same scheduler over
// the same history; one that does not fit it gives the defaults of every
// preset with answers).
std::unordered_map<std::string, AnswerCost> GetCostOfWalk(
    const History& history, const SpacedWalk& walk,
    const std::unordered_map<CardID, std::string, CardIDHash>& preset_of);

}  // namespace quorl::plugins::views_flashcards_studio::domain::review
