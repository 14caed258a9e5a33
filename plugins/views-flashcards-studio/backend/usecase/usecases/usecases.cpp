/*
 * Wires one set of use cases by giving its structs the same few things: one card cache, one lister
 * setup, one schedules object, one preset opener and one review day. Construction runs in
 * dependency order, because later structs take the addresses or copies of what was filled in
 * before them. The holder replaces whole sets under a mutex, while a request reads through the
 * shared pointer it took and so never sees two sets mixed.
 */
#include "views-flashcards-studio/backend/usecase/usecases/usecases.h"

namespace quorl::plugins::views_flashcards_studio::usecase::usecases {

UseCases::UseCases(const Config& config, const NewPresets& new_presets)
    : day_(config.Day),
      cache_(std::make_unique<reviewcards::ReviewCardCache>()),
      under_way_(std::make_unique<counts::CountsUnderWay>()) {
  reviewcards::ListReviewCards list;
  list.Readers = config.Readers;
  list.Types = config.Types;
  list.Index = config.Notes;
  list.Read = config.Cards;
  list.Cache = cache_.get();
  list.Cores = config.Cores;
  list.MaxCards = 0;

  // The set's own writes drop what they wrote from its cache before the
  // host index hears of them.
  index_ = reviewcards::InvalidatingUpdater(*cache_, config.Index);
  // The factory gets index_, not config.Index, so deck writes pass through the cache's
  // invalidation. Without a factory deck_writer_ stays null, and deck_writer() may not be called
  // on such a set.
  if (config.NewDeckWriter) deck_writer_ = config.NewDeckWriter(index_);
  reviewcards::AssignCardIDs assign{config.Types, config.Cards, deck_writer_.get(), config.Report};
  if (deck_writer_ == nullptr) assign.Types = nullptr;  // nothing to write ids with
  // With an empty factory Reads is null, and so is each preset opener handed out below.
  presets_ = std::make_unique<PresetSet>(new_presets ? new_presets(index_, day_) : PresetSet{});

  projection::SchedulerFactory at;
  if (config.Scheduler != nullptr) {
    default_ = config.Scheduler->CreateScheduler(review::Defaults().Retention);
    // Captures the algorithm's pointer alone, since config may be gone when a scheduler is asked
    // for: SetDayStart passes a local copy.
    at = [algorithm = config.Scheduler](double retention) { return algorithm->CreateScheduler(retention); };
  } else {
    default_ = std::make_unique<review::FSRS>(review::NewFSRS());
  }

  schedules::Schedules& s = schedules_.Schedules;
  s.Logs = config.Logs;
  s.Cache = config.Schedules;
  s.Report = config.Report;
  s.Scheduler = default_.get();
  s.Day = day_;
  s.ReviewCards = list;
  s.Presets = presets_->Reads.get();
  s.At = at;
  schedules_.OpenPresetReads = presets_->Reads.get();
  schedules_.Presets = presets_.get();

  // Counted has to be complete before GetReviewDays is made from it.
  counts_.Counted = counts::CountReviews{config.Logs, config.DayCounts, config.Report, &s, day_, config.Now};
  counts_.GetReviewDays = counts::GetReviewDays{counts_.Counted};

  curve::ProjectCurve& c = schedules_.Curves;
  c.ReviewCards = list;
  c.Schedules = &s;
  c.Presets = presets_->Reads.get();
  c.Logs = config.Logs;
  c.Day = day_;
  c.Now = config.Now;
  c.By = at;
  c.Cores = config.Cores;

  session::Session ses;
  ses.CardIDs = assign;
  ses.ReviewCards = list;
  ses.Schedules = &s;
  ses.Presets = presets_->Reads.get();
  ses.Day = day_;
  ses.Now = config.Now;

  counts_.CardsDue = counts::CountCardsDue{list,        &s,         presets_->Reads.get(), config.Types,
                                           config.Logs, day_,       config.Now,            under_way_.get()};

  // Comes last because it takes list, assign and ses in their finished state.
  reviews_ = std::unique_ptr<Reviews>(new Reviews{list, assign, ses, flashcards::Record{config.Now, config.Entropy},
                                                  flashcards::Log{*config.Logs, config.Entropy}});
}

std::shared_ptr<const UseCases> NewUseCases(const Config& config, const NewPresets& new_presets) {
  return std::make_shared<const UseCases>(config, new_presets);
}

// active_ is declared after both members it is built from, so they are already initialised here;
// the parameters have been moved from.
Current::Current(Config config, NewPresets new_presets)
    : config_(std::move(config)), new_presets_(std::move(new_presets)), active_(NewUseCases(config_, new_presets_)) {}

std::shared_ptr<const UseCases> Current::Get() const {
  std::lock_guard lock(mu_);
  return active_;
}

void Current::SetDayStart(std::chrono::nanoseconds start) {
  // Starting from config_, which never changes, keeps day starts from adding up.
  Config with = config_;
  with.Day = review::Day{start, nullptr};
  // Built outside the lock: readers are never held up by a build.
  std::shared_ptr<const UseCases> next = NewUseCases(with, new_presets_);
  // Declared outside the locked block, so that a set nobody else holds is destroyed after mu_ is
  // released.
  std::shared_ptr<const UseCases> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(active_, std::move(next));
  }
  // The old set goes when its last request ends, here at the latest.
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::usecases
