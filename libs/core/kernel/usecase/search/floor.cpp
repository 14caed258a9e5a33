/*
 * Settles which similarity floor applies to a vault and recipe, stores or deletes a chosen one,
 * and reports how far a vault is embedded. Get prefers a usable stored floor to the model's hint
 * and the hint to the default, while Set keeps values out of range from reaching the store.
 */
#include "core/kernel/usecase/search/floor.h"

#include <cmath>

#include "base/format.h"

namespace quorl::core::kernel::usecase::search {

namespace {

// 0 is left out because it means no floor in EffectiveFloor and a delete in Set.
bool InRange(double floor) { return floor > 0 && floor <= 1; }

}  // namespace

QUORL_DEFINE_ERROR(ErrInvalidFloor, kInvalidArgument, "a floor is a cosine similarity above 0 and at most 1")

EffectiveFloor FloorPolicy::Get(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                std::string_view recipe) const {
  EffectiveFloor out;
  if (store_ && !recipe.empty()) {
    auto stored = store_->ReadFloor(ctx, vault, recipe);
    if (!stored) {
      // A failed read then counts as no stored floor, so the caller still gets the hint or the
      // default.
      if (problems_) problems_->ReportFloorError(stored.error());
    } else if (*stored && InRange(**stored)) {
      out.Stored = **stored;
    }
  }
  if (hint_ != nullptr) {
    const double hint = hint_->GetFloorHint();
    if (InRange(hint)) out.Hint = hint;
  }
  // Stored and Hint stay filled whichever wins: 0.55 stored and a hint of 0.42 give Floor 0.55
  // with Hint 0.42.
  if (out.Stored > 0) {
    out.Floor = out.Stored;
    out.Source = FloorSourceKind::kStored;
  } else if (out.Hint > 0) {
    out.Floor = out.Hint;
    out.Source = FloorSourceKind::kHint;
  } else {
    out.Floor = out.Default;
    out.Source = FloorSourceKind::kDefault;
  }
  return out;
}

base::Result<void> FloorPolicy::Set(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                    std::string_view recipe, double floor) const {
  // Must come before the range check, which would refuse 0.
  if (floor == 0) {
    if (!store_) return base::Ok();
    return store_->DeleteFloor(ctx, vault, recipe);
  }
  if (!InRange(floor)) return base::Fail(ErrInvalidFloor());  // NaN too: no comparison holds
  // Checked after the range, so a bad floor fails even without a store.
  if (!store_) return base::Ok();
  return store_->WriteFloor(ctx, vault, recipe, floor);
}

base::Result<domain::searchpolicy::EmbeddingState> FloorPolicy::GetEmbeddingState(
    const base::Context& ctx, port::indexing::IndexProgress& progress, const shared::note::domain::Vault& vault,
    const domain::searchsource::Description& description) const {
  const std::string recipe = description.Recipe();
  auto counts = progress.GetProgress(ctx, vault.ID, recipe);
  if (!counts) {
    return base::Fail(base::Errorf("read the embedding progress of %s: %w", vault.ID.str(), counts.error()));
  }
  // FloorHint is the model's hint, not the floor in force, and is 0 without a usable hint.
  return domain::searchpolicy::EmbeddingState{.Recipe = recipe,
                                              .Model = description.Name,
                                              .FloorHint = Get(ctx, vault, recipe).Hint,
                                              .ChunkCount = counts->Held,
                                              .EmbeddedCount = counts->Done};
}

}  // namespace quorl::core::kernel::usecase::search
