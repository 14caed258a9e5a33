/*
 * Prepares the source only after it has described a model and the index has counted at least one
 * finished vector under that model's recipe; an error from the index or from Prepare is passed on.
 */
#include "core/kernel/usecase/vectors/warm.h"

namespace quorl::core::kernel::usecase::vectors {

base::Result<Warmed> WarmSource::Execute(const base::Context& ctx, const shared::note::domain::VaultID& vault) const {
  const domain::searchsource::Description model = source_->Describe();
  if (!model.IsDescribed()) return Warmed::kNoModel;
  QUORL_ASSIGN_OR_RETURN(auto progress, progress_->GetProgress(ctx, vault, model.Recipe()));
  if (progress.Done <= 0) return Warmed::kNoVectors;
  QUORL_ASSIGN_OR_RETURN(bool ready, source_->Prepare(ctx));
  return ready ? Warmed::kReady : Warmed::kGaveWay;
}

}  // namespace quorl::core::kernel::usecase::vectors
