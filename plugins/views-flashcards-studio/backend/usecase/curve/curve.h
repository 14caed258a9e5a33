// What a preset's settings would mean before they are saved: the cards the
// preset schedules in the vault, replayed from the log, projected for a grid
// of values of the setting that steers the preset.
#pragma once

#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "views-flashcards-studio/backend/domain/projection/curve.h"
#include "views-flashcards-studio/backend/domain/review/preset.h"
#include "views-flashcards-studio/backend/ports/ports.h"
#include "views-flashcards-studio/backend/usecase/projection/projection.h"
#include "views-flashcards-studio/backend/usecase/reviewcards/reviewcards.h"
#include "views-flashcards-studio/backend/usecase/schedules/schedules.h"

namespace quorl::plugins::views_flashcards_studio::usecase::curve {

namespace review = domain::review;
namespace sim = domain::projection;
using shared::note::domain::Vault;

// Ports and neighbours are lent by the composition.
struct ProjectCurve {
  reviewcards::ListReviewCards ReviewCards;
  const schedules::Schedules* Schedules = nullptr;
  const schedules::OpenPresetReads* Presets = nullptr;
  ports::LogStores* Logs = nullptr;
  review::Day Day;
  const base::Clock* Now = nullptr;
  projection::SchedulerFactory By;  // empty: FSRS at the retention
  int Cores = 1;  // the most points computed at once

  // preset is the path of the preset being edited ("" for the defaults),
  // settings the values in the editor.
  base::Result<sim::Curve> Execute(const base::Context& ctx, const Vault& vault, std::string_view preset,
                                   const review::Preset& settings) const;
};

}  // namespace quorl::plugins::views_flashcards_studio::usecase::curve
