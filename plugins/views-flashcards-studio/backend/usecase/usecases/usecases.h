// All review and scheduling use cases of the flashcards plugin, built
// together over the same ports and one review-day definition. A set is
// immutable; when the day start changes a whole new set is built and
// swapped in, and a request keeps the set it loaded to its end.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "views-flashcards-studio/backend/domain/review/day.h"
#include "views-flashcards-studio/backend/domain/review/fsrs.h"
#include "views-flashcards-studio/backend/ports/ports.h"
#include "views-flashcards-studio/backend/usecase/cards/cards.h"
#include "views-flashcards-studio/backend/usecase/counts/counts.h"
#include "views-flashcards-studio/backend/usecase/curve/curve.h"
#include "views-flashcards-studio/backend/usecase/flashcards/log.h"
#include "views-flashcards-studio/backend/usecase/presets/presets.h"
#include "views-flashcards-studio/backend/usecase/reviewcards/reviewcards.h"
#include "views-flashcards-studio/backend/usecase/schedules/schedules.h"
#include "views-flashcards-studio/backend/usecase/session/session.h"

namespace quorl::plugins::views_flashcards_studio::usecase::usecases {

namespace review = domain::review;

// An outside scheduling algorithm: a scheduler for each retention.
class ScheduleAlgorithm {
 public:
  virtual ~ScheduleAlgorithm() = default;
  virtual std::unique_ptr<review::Scheduler> CreateScheduler(double retention) const = 0;
  virtual const std::string& GetName() const = 0;
};

// The preset use cases of one set and the opener of its preset readers.
struct PresetSet {
  presets::List List;
  presets::Save Save;
  presets::Point Point;
  std::unique_ptr<schedules::OpenPresetReads> Reads;
  std::unique_ptr<cards::Write> LinkWriter;  // what Point writes links with
};

// Builds the preset use cases over a set's own index updater and day.
using NewPresets = std::function<PresetSet(ports::IndexUpdater index, const review::Day& day)>;
// Builds the deck writer that gives cards ids, over a set's index updater.
using NewDeckWriter = std::function<std::unique_ptr<const reviewcards::DeckWriter>(ports::IndexUpdater index)>;

// Ports are lent by the composition and outlive every set.
struct Config {
  ports::VaultReaders* Readers = nullptr;
  ports::TypeQueries* Types = nullptr;
  ports::Notes* Notes = nullptr;
  const reviewcards::CardNoteReader* Cards = nullptr;
  usecases::NewDeckWriter NewDeckWriter;
  ports::IndexUpdater Index;  // empty: no index updates
  ports::LogStores* Logs = nullptr;  // required: every set reads the answer logs
  ports::ScheduleStore* Schedules = nullptr;  // "schedules"
  ports::ScheduleStore* DayCounts = nullptr;  // "days"
  ports::ReportHook Report;
  review::Day Day;
  const base::Clock* Now = nullptr;
  ports::Entropy* Entropy = nullptr;
  int Cores = 1;
  const ScheduleAlgorithm* Scheduler = nullptr;  // null: FSRS-5 schedules
};

// The deck writer over the card use cases' own write, owned.
class OwnedDeckWriter final : public reviewcards::DeckWriter {
 public:
  explicit OwnedDeckWriter(cards::Write write) : write_(std::move(write)) {}
  base::Partial<cards::DeckWriteResult> Deck(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                             std::string_view path, std::string_view body,
                                             const shared::note::domain::FileStat& baseline) const override {
    return write_.Deck(ctx, vault, path, body, baseline);
  }

 private:
  cards::Write write_;
};

// One set. Its members point at each other, so it is built in place and
// never moved.
class UseCases {
 public:
  UseCases(const Config& config, const NewPresets& new_presets);
  UseCases(const UseCases&) = delete;
  UseCases& operator=(const UseCases&) = delete;

  struct Reviews {
    reviewcards::ListReviewCards ReviewCards;
    reviewcards::AssignCardIDs AssignCardIDs;
    session::Session Session;
    flashcards::Record Record;
    flashcards::Log Log;
  };
  struct ScheduleSet {
    schedules::Schedules Schedules;
    const schedules::OpenPresetReads* OpenPresetReads = nullptr;
    PresetSet* Presets = nullptr;
    curve::ProjectCurve Curves;
  };
  struct Counts {
    counts::CountCardsDue CardsDue;
    counts::CountReviews Counted;
    counts::GetReviewDays GetReviewDays;
  };

  const Reviews& reviews() const { return *reviews_; }
  const ScheduleSet& schedules() const { return schedules_; }
  const Counts& counts() const { return counts_; }
  const review::Day& day() const { return day_; }
  // What the sharing tests look at.
  reviewcards::ReviewCardCache& cache() const { return *cache_; }
  const ports::IndexUpdater& index() const { return index_; }
  const reviewcards::DeckWriter& deck_writer() const { return *deck_writer_; }
  const review::Scheduler& default_scheduler() const { return *default_; }

 private:
  review::Day day_;
  std::unique_ptr<reviewcards::ReviewCardCache> cache_;
  std::unique_ptr<counts::CountsUnderWay> under_way_;
  ports::IndexUpdater index_;
  std::unique_ptr<const reviewcards::DeckWriter> deck_writer_;
  std::unique_ptr<PresetSet> presets_;
  std::unique_ptr<review::Scheduler> default_;
  std::unique_ptr<Reviews> reviews_;
  ScheduleSet schedules_;
  Counts counts_;
};

// A shared set: the holder publishes it and every request that loaded it
// keeps it alive until it ends, also across a swap.
std::shared_ptr<const UseCases> NewUseCases(const Config& config, const NewPresets& new_presets);

// Holds the active set.
class Current {
 public:
  Current(Config config, NewPresets new_presets);

  // The active set; a request calls it once and keeps that set.
  std::shared_ptr<const UseCases> Get() const;
  // Builds a set from the configuration given at construction with days
  // starting at start in the local zone, and makes it active.
  void SetDayStart(std::chrono::nanoseconds start);

 private:
  const Config config_;
  const NewPresets new_presets_;
  // A mutex rather than an atomic shared_ptr: the library's atomic one is
  // invisible to ThreadSanitizer.
  mutable std::mutex mu_;
  std::shared_ptr<const UseCases> active_;
};

}  // namespace quorl::plugins::views_flashcards_studio::usecase::usecases
