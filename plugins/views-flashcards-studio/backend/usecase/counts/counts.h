// What the flashcards view counts of a vault: the cards due now per deck and
// preset within today's budgets, and the answers of the whole log by review
// day with the upcoming due cards, recall, streak and total. Everything is
// recomputed from the logs; the host cache "days" keeps per-run tallies only
// to spare work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "views-flashcards-studio/backend/domain/review/allowance.h"
#include "views-flashcards-studio/backend/domain/review/history.h"
#include "views-flashcards-studio/backend/domain/review/preset.h"
#include "views-flashcards-studio/backend/ports/ports.h"
#include "views-flashcards-studio/backend/usecase/budgets/budgets.h"
#include "views-flashcards-studio/backend/usecase/flashcards/log.h"
#include "views-flashcards-studio/backend/usecase/reviewcards/reviewcards.h"
#include "views-flashcards-studio/backend/usecase/schedules/schedules.h"

namespace quorl::plugins::views_flashcards_studio::usecase::counts {

namespace review = domain::review;
using shared::note::domain::Vault;

struct DeckCardsDue {
  std::string Deck;
  int64_t ReviewCards = 0, Due = 0, New = 0, Unbegun = 0, Answered = 0, Learned = 0;
  friend bool operator==(const DeckCardsDue&, const DeckCardsDue&) = default;
};

struct PresetCardsDue {
  std::string Preset;
  int64_t Decks = 0, Cards = 0, Due = 0, New = 0, Answered = 0, ReviewedNew = 0, ReviewedReviews = 0;
  std::chrono::nanoseconds Took{0};
  review::Budget Budget;
  review::Limits Limits;
  review::StopReason Stops = review::StopReason::kNone;
  friend bool operator==(const PresetCardsDue&, const PresetCardsDue&) = default;
};

struct CardsDue {
  int64_t ReviewCards = 0, Due = 0, New = 0;
  std::vector<DeckCardsDue> Decks;  // by deck path
  std::vector<PresetCardsDue> Presets;  // by preset path
  friend bool operator==(const CardsDue&, const CardsDue&) = default;
};

// The cards-due counts of one set under way, by vault: a count asked while
// another of the same vault runs that began since the last change the
// plugin knows of (a write, a reload of the review cards, an answer), and
// found the vault's answer logs as they are now, takes that count's result
// instead of counting beside it.
class CountsUnderWay {
 public:
  // A write or an answer: the counts under way are shared no more.
  void Changed();
  // The result of the count of vault under way since epoch (of the set's
  // review card cache) and the last change, that began with the same logs
  // (their names and sizes), once it ends; else, or when it failed, count's
  // own. Fails only when ctx ends while it waits.
  base::Result<CardsDue> Share(const base::Context& ctx, uint64_t epoch, const std::string& vault,
                               const std::string& logs, const std::function<base::Result<CardsDue>()>& count);

  // What tests look at: the counts waiting in Share now.
  int Waiting() const;

 private:
  struct Count {
    uint64_t epoch = 0, generation = 0;
    std::string logs;
    std::optional<base::Result<CardsDue>> result;  // once it ended
  };
  // Shared with the wake-up of a wait, which can run on the thread that ends
  // the waiter's context after the wait returned.
  struct Sync {
    std::mutex mu;
    std::condition_variable ended;
  };
  const std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();
  std::unordered_map<std::string, std::shared_ptr<Count>> counts_;
  uint64_t generation_ = 0;
  int waiting_ = 0;
};

// Ports and neighbours are lent by the composition.
struct CountCardsDue {
  reviewcards::ListReviewCards ReviewCards;
  const schedules::Schedules* Schedules = nullptr;
  const schedules::OpenPresetReads* Presets = nullptr;
  ports::TypeQueries* Types = nullptr;
  ports::LogStores* Logs = nullptr;
  review::Day Day;
  const base::Clock* Now = nullptr;
  CountsUnderWay* UnderWay = nullptr;  // may be null: no count is shared

  base::Result<CardsDue> Execute(const base::Context& ctx, const Vault& vault) const;

 private:
  base::Result<CardsDue> Count(const base::Context& ctx, const Vault& vault) const;
};

struct ReviewCounts {
  std::unordered_map<std::string, review::Tally> Days;
  std::unordered_map<std::string, int64_t> Due;  // days after the current one
  std::unordered_map<std::string, review::RecallTally> Retained;
  int64_t Streak = 0;
  int64_t Reviewed = 0;
};

// One run file's tallies as the "days" cache keeps them.
struct RunCache {
  std::string Name;
  int64_t Size = 0;
  std::map<std::string, review::Tally> Days;
  std::vector<std::string> IDs;
  friend bool operator==(const RunCache&, const RunCache&) = default;
};

std::string EncodeCounts(const std::vector<RunCache>& runs);
// The runs of a version 2 record; nullopt for anything else.
std::optional<std::vector<RunCache>> DecodeCounts(std::string_view bytes);

struct CountReviews {
  ports::LogStores* Logs = nullptr;
  ports::ScheduleStore* Cache = nullptr;  // "days"; may be null
  ports::ReportHook Report;
  const schedules::Schedules* Schedules = nullptr;  // null: no due or retained counts
  review::Day Day;
  const base::Clock* Now = nullptr;

  base::Result<ReviewCounts> Execute(const base::Context& ctx, const Vault& vault) const;
};

// CountReviews with its day maps cut to from..to (an empty end is open);
// the streak and total still cover the whole log.
struct GetReviewDays {
  CountReviews Counted;
  base::Result<ReviewCounts> Execute(const base::Context& ctx, const Vault& vault, std::string_view from,
                                     std::string_view to) const;
};

}  // namespace quorl::plugins::views_flashcards_studio::usecase::counts
