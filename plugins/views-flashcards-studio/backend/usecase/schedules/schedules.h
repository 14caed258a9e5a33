// The schedules of a vault's review cards, never stored as truth: replayed
// from the answer logs under an assignment of schedulers and presets, and
// kept in the host cache "schedules" while neither the log files nor the
// assignment's mark change.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "views-flashcards-studio/backend/domain/review/answer.h"
#include "views-flashcards-studio/backend/domain/review/day.h"
#include "views-flashcards-studio/backend/domain/review/fsrs.h"
#include "views-flashcards-studio/backend/domain/review/history.h"
#include "views-flashcards-studio/backend/domain/review/preset.h"
#include "views-flashcards-studio/backend/ports/ports.h"
#include "views-flashcards-studio/backend/usecase/flashcards/log.h"
#include "views-flashcards-studio/backend/usecase/reviewcards/reviewcards.h"
#include "views-flashcards-studio/backend/usecase/schedules/presets.h"

namespace quorl::plugins::views_flashcards_studio::usecase::schedules {

using flashcards::ReviewLog;
using reviewcards::ReviewCard;

// Which scheduler and preset govern each review card, and the mark that
// names it. Owns the schedulers and presets its policies point at.
class Assignment {
 public:
  Assignment() = default;
  Assignment(Assignment&&) = default;
  Assignment& operator=(Assignment&&) = default;

  // Every card id gets a policy; one no deck holds gets the default.
  review::SchedulingPolicy operator()(const review::CardID& id) const;
  std::function<review::SchedulingPolicy(const review::CardID&)> AsFunction() const {
    return [this](const review::CardID& id) { return (*this)(id); };
  }
  const std::string& Mark() const { return mark_; }

 private:
  friend struct Schedules;
  std::string mark_;
  review::SchedulingPolicy default_;
  std::unique_ptr<review::Preset> defaults_ = std::make_unique<review::Preset>(review::Defaults());
  std::vector<std::unique_ptr<review::Scheduler>> schedulers_;
  std::vector<std::unique_ptr<review::Preset>> presets_;
  std::unordered_map<review::CardID, review::SchedulingPolicy, review::CardIDHash> cards_;
};

// What a replay gives that the cache keeps: the schedules, and the walk of
// the log's history by the default scheduler that answer costs are read from.
struct Replayed {
  review::Schedules Schedules;
  review::SpacedWalk Walk;
};

// Copied freely; every port is lent by the composition.
struct Schedules {
  ports::LogStores* Logs = nullptr;
  ports::ScheduleStore* Cache = nullptr;  // "schedules"; may be null
  ports::ReportHook Report;  // may be empty
  const review::Scheduler* Scheduler = nullptr;  // the default scheduler
  review::Day Day;
  reviewcards::ListReviewCards ReviewCards;
  const OpenPresetReads* Presets = nullptr;
  // Builds a scheduler for a retention; empty: FSRS at that retention.
  std::function<std::unique_ptr<review::Scheduler>(double retention)> At;

  std::unique_ptr<review::Scheduler> GetScheduler(double retention) const;
  // Every card under the default scheduler and the default preset.
  Assignment CreatePlainAssignment() const;
  // From the decks' presets when the reads follow links, else the plain one.
  base::Result<Assignment> GetAssignmentFrom(const base::Context& ctx, const Vault& vault, PresetReads* reads,
                                             const std::vector<ReviewCard>& cards) const;
  // The vault's assignment; the plain one while the index lacks the vault.
  base::Result<Assignment> GetAssignment(const base::Context& ctx, const Vault& vault) const;
  // The cached schedules when they were made from these files under this
  // mark, else a replay that is then cached. Never fails.
  review::Schedules GetSchedulesCached(const base::Context& ctx, const Vault& vault, const ReviewLog& log,
                                       const Assignment& assignment) const;
  // The same with the history's walk, from the same cache entry.
  Replayed GetReplayedCached(const base::Context& ctx, const Vault& vault, const ReviewLog& log,
                             const Assignment& assignment) const;
  base::Result<Replayed> GetFromLog(const base::Context& ctx, const Vault& vault,
                                             const ReviewLog& log) const;
};

review::Schedules ReplaySchedules(const review::Day& day, const Assignment& assignment, const ReviewLog& log);

// The "schedules" entry: version 2, the mark, the files and the schedules,
// with the walk when it has answers.
std::string EncodeSchedules(const std::string& mark, const std::vector<ports::Entry>& files,
                            const review::Schedules& schedules, const review::SpacedWalk& walk = {});
// The schedules when the entry is version 2 of that mark and those files;
// nullopt for anything else. A walk that is missing or cannot be read is
// left empty.
std::optional<Replayed> DecodeSchedules(std::string_view bytes, const std::string& mark,
                                        const std::vector<ports::Entry>& files);

// Small readers over base's JSON for the cache entries: the elements of a
// list, a string's text, a number, a whole number; nullopt for another kind.
base::Result<void> ForEachJsonElement(std::string_view text,
                                      const std::function<base::Result<void>(std::string_view)>& element);
std::optional<std::string> ReadJsonText(std::string_view value);
std::optional<double> ReadJsonNumber(std::string_view value);
std::optional<int64_t> ReadJsonInt(std::string_view value);

// A copy without the day names before from or after to (no upper end when
// to is empty).
template <typename T>
std::unordered_map<std::string, T> KeepDays(const std::unordered_map<std::string, T>& days, std::string_view from,
                                            std::string_view to) {
  std::unordered_map<std::string, T> out;
  for (const auto& [name, value] : days) {
    if (name < from) continue;
    if (!to.empty() && name > to) continue;
    out.emplace(name, value);
  }
  return out;
}

}  // namespace quorl::plugins::views_flashcards_studio::usecase::schedules
