// The queue of one review session over one deck, one preset or the whole
// vault: every card gets an id first, the log is read once, the budgets of
// today decide what is asked, and each queued card carries the time each
// rating would put until it is due again.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "views-flashcards-studio/backend/domain/review/day.h"
#include "views-flashcards-studio/backend/domain/review/fsrs.h"
#include "views-flashcards-studio/backend/domain/review/history.h"
#include "views-flashcards-studio/backend/domain/review/placement.h"
#include "views-flashcards-studio/backend/usecase/reviewcards/reviewcards.h"
#include "views-flashcards-studio/backend/usecase/schedules/schedules.h"

namespace quorl::plugins::views_flashcards_studio::usecase::session {

namespace review = domain::review;
using reviewcards::ReviewCard;
using shared::note::domain::Vault;

// "a session is opened over one deck or over one preset"
const base::Error& ErrTwoScopes();

// The time until due that each rating would give, again first.
using Ahead = std::array<std::chrono::nanoseconds, 4>;

struct QueuedReviewCard {
  ReviewCard Card;
  review::Schedule Schedule;  // zero for a new card
  std::optional<session::Ahead> Ahead;  // absent when no scheduler applies
};

struct Queue {
  std::vector<QueuedReviewCard> Cards;
  std::vector<std::string> Unwritten;  // decks whose card ids could not be written
  std::vector<reviewcards::RenumberedDeck> Renumbered;  // decks whose ids that were none were replaced
  int64_t Skipped = 0;  // log lines that could not be read
};

// The intervals of one card; nullopt without a scheduler for it.
std::optional<Ahead> GetIntervals(const schedules::Assignment* assignment, const review::DueByDay& due,
                                  const review::CardID& id, base::Time now, const review::Schedule& schedule);

// The cards due by now in their order, then the new ones, then those due
// later today in their order, each with its intervals.
std::vector<QueuedReviewCard> QueueCards(const std::vector<ReviewCard>& cards, const std::vector<size_t>& due,
                                         const std::vector<size_t>& fresh, const review::Schedules& schedules,
                                         const schedules::Assignment* assignment, const review::DueByDay& table,
                                         base::Time now);

// A plain value over lent neighbours; the composition builds it.
struct Session {
  reviewcards::AssignCardIDs CardIDs;
  reviewcards::ListReviewCards ReviewCards;
  const schedules::Schedules* Schedules = nullptr;
  const schedules::OpenPresetReads* Presets = nullptr;
  review::Day Day;
  const base::Clock* Now = nullptr;

  // preset: absent for a deck or whole-vault session; "" is the defaults.
  base::Result<Queue> Execute(const base::Context& ctx, const Vault& vault, const std::string& deck,
                              const std::optional<std::string>& preset) const;
};

}  // namespace quorl::plugins::views_flashcards_studio::usecase::session
