/*
 * Turns texts into query vectors through the search source, and fits the vector index to the
 * source's model. EmbedTexts reads the recipe on both sides of a single call to the source and
 * answers only if the two agree, so vectors are not handed out under a recipe found changed after
 * the call. FitIndex works from one description for all its steps and stops at the first error,
 * except that of the compaction.
 */
#include "core/kernel/usecase/vectors/queries.h"

#include "base/format.h"

namespace quorl::core::kernel::usecase::vectors {

QUORL_DEFINE_ERROR(ErrOverLimits, kInvalidArgument, "the call exceeds the limits of one call")

QUORL_DEFINE_ERROR(ErrModelFailed, kUnavailable, "the embedding model could not answer")

QUORL_DEFINE_ERROR(ErrRecipeChanged, kFailedPrecondition, "the recipe is not the one of the model in use")

base::Result<domain::searchsource::Vectors> EmbedQueries::Execute(const base::Context& ctx,
                                                                  const std::vector<std::string>& texts) const {
  return queries_->EmbedQueries(ctx, texts);
}

base::Result<Embedded> EmbedQueries::EmbedTexts(const base::Context& ctx,
                                                const std::function<domain::searchsource::Description()>& describe,
                                                const std::vector<std::string>& texts) const {
  const std::string recipe = describe().Recipe();
  const auto n = static_cast<int64_t>(texts.size());
  if (n > kMaxTexts) return base::Fail(base::Errorf("%w: %d texts, at most %d", ErrOverLimits(), n, kMaxTexts));
  // The length counts bytes, not characters, and the first text over the limit ends the call: 8192
  // bytes pass, 8193 do not. The index named in the error starts at 0.
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto size = static_cast<int64_t>(texts[i].size());
    if (size > kMaxTextBytes) {
      return base::Fail(base::Errorf("%w: text %d holds %d bytes, at most %d", ErrOverLimits(),
                                     static_cast<int64_t>(i), size, kMaxTextBytes));
    }
  }
  // No texts still answer the recipe, without a call to the source.
  if (texts.empty()) return Embedded{recipe, {}};
  auto vectors = queries_->EmbedQueries(ctx, texts);
  // A caller that gave up gets its own error, whatever the source said.
  if (ctx.Done()) return base::Fail(ctx.Err());
  if (!vectors) return base::Fail(base::Errorf("%w: %w", ErrModelFailed(), vectors.error()));
  // Success promises as many vectors as texts, so a shorter or longer answer counts as a failure
  // of the model.
  if (static_cast<int64_t>(vectors->size()) != n) {
    return base::Fail(base::Errorf("%w: %d vectors for %d texts", ErrModelFailed(),
                                   static_cast<int64_t>(vectors->size()), n));
  }
  if (describe().Recipe() != recipe) {
    return base::Fail(base::Errorf("%w: the search source changed while the texts were embedded", ErrRecipeChanged()));
  }
  return Embedded{recipe, std::move(*vectors)};
}

base::Result<void> FitIndex::Execute(const base::Context& ctx, const domain::searchsource::Source* source) const {
  if (!source) return base::Ok();
  const domain::searchsource::Description model = source->Describe();
  if (!model.IsDescribed()) return base::Ok();
  const std::string recipe = model.Recipe();
  QUORL_RETURN_IF_ERROR(index_->FitVectors(ctx, model.Width, recipe));
  QUORL_RETURN_IF_ERROR(index_->ApplyMinChunkLength(ctx, model.MinTextLength));
  if (!rebuild_) return base::Ok();
  QUORL_RETURN_IF_ERROR(index_->DeleteVectorsOfOtherRecipes(ctx, recipe));
  auto compacted = index_->Compact(ctx);
  // The deletion has already succeeded here, so a failed compaction does not fail the fit; without
  // a reporter the error is dropped.
  if (!compacted && on_compact_failure_ != nullptr) on_compact_failure_->ReportCompactionFailure(compacted.error());
  return base::Ok();
}

}  // namespace quorl::core::kernel::usecase::vectors
