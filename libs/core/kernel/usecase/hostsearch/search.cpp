/*
 * Answers the search calls of plugins by passing each to the use case behind it and turning that
 * use case's failures into the errors of the port. A call that names a recipe first goes through
 * CheckRecipe, which asks the source for its current description, so a change of model between two
 * calls is noticed. A null part is answered with ErrNoSearchSource before anything is called on
 * it. The object holds only pointers to its parts, so its methods can be called in any order.
 */
#include "core/kernel/usecase/hostsearch/search.h"

#include "base/format.h"

namespace quorl::core::kernel::usecase::hostsearch {

namespace {

// The use cases' failures under the sentinels that decide the plugin's code;
// the text stays the use case's.
base::Error Answer(const base::Error& err) {
  struct Pair {
    const base::Error& from;
    const base::Error& to;
  };
  // Tried from top to bottom, and the first match decides. Two different limits share one answer,
  // so a plugin can't tell them apart by the sentinel, only by the message.
  const Pair pairs[] = {
      {vectors::ErrRecipeChanged(), hs::ErrRecipeMismatch()}, {search::ErrInvalidFloor(), hs::ErrInvalidFloor()},
      {vectors::ErrOverLimits(), hs::ErrLimitExceeded()},     {search::ErrCallLimits(), hs::ErrLimitExceeded()},
      {vectors::ErrModelFailed(), hs::ErrEmbeddingFailed()},  {search::ErrVectorMismatch(), hs::ErrInvalidQuery()},
  };
  for (const auto& pair : pairs) {
    // An error that already carries the target is not wrapped again. The wrapped error keeps its
    // text and its old sentinel: ErrCallLimits then also matches ErrLimitExceeded.
    if (base::Is(err, pair.from) && !base::Is(err, pair.to)) return base::WrapWithMessage(err.Message(), {pair.to, err});
  }
  // Errors without a pair, such as a cancelled context, pass through unchanged.
  return err;
}

template <typename T>
base::Result<T> Answered(base::Result<T> result) {
  if (!result) return base::Fail(Answer(result.error()));
  return result;
}

}  // namespace

// A source that exists but has no description yet is answered like no source at all, so callers
// handle one case.
base::Result<domain::searchsource::Description> Search::Describe() const {
  if (parts_.Source != nullptr) {
    auto description = parts_.Source->Describe();
    if (description.IsDescribed()) return description;
  }
  return base::Fail(hs::ErrNoSearchSource());
}

base::Result<void> Search::CheckRecipe(std::string_view recipe) const {
  QUORL_ASSIGN_OR_RETURN(auto description, Describe());
  const std::string inUse = description.Recipe();
  // Recipes must be equal character for character. The message names the caller's recipe first and
  // the one in use second.
  if (recipe != inUse) return base::Fail(base::Errorf("%w: %q is not %q", hs::ErrRecipeMismatch(), recipe, inUse));
  return base::Ok();
}

base::Result<hs::Embedded> Search::EmbedTexts(const base::Context& ctx, const std::vector<std::string>& texts) const {
  if (parts_.Queries == nullptr) return base::Fail(hs::ErrNoSearchSource());
  QUORL_RETURN_IF_ERROR(Describe());
  // The check above proved that Source is not null, so the lambda may use it. The use case gets a
  // function instead of the finished description and can therefore ask again while it works.
  auto embedded = Answered(parts_.Queries->EmbedTexts(ctx, [this] { return parts_.Source->Describe(); }, texts));
  if (!embedded) return base::Fail(embedded.error());
  return hs::Embedded{std::move(embedded->Recipe), std::move(embedded->Vectors)};
}

base::Result<double> Search::GetBestSimilarity(const base::Context& ctx, const hs::Vault& vault,
                                               std::string_view recipe, const std::vector<float>& query) const {
  // The recipe comes before the null check, so an outdated recipe is reported as a mismatch even
  // when the part is missing.
  QUORL_RETURN_IF_ERROR(CheckRecipe(recipe));
  if (parts_.Best == nullptr) return base::Fail(hs::ErrNoSearchSource());
  return Answered(parts_.Best->Execute(ctx, vault.ID, recipe, query));
}

base::Result<domain::searchpolicy::EmbeddingState> Search::GetEmbeddingState(const base::Context& ctx,
                                                                             const hs::Vault& vault) const {
  QUORL_ASSIGN_OR_RETURN(auto description, Describe());
  if (parts_.Floors == nullptr || parts_.Progress == nullptr) return base::Fail(hs::ErrNoSearchSource());
  return Answered(parts_.Floors->GetEmbeddingState(ctx, *parts_.Progress, vault, description));
}

base::Result<domain::searchpolicy::IndexStats> Search::GetIndexStats(const base::Context& ctx,
                                                                     const hs::Vault& vault) const {
  QUORL_ASSIGN_OR_RETURN(auto description, Describe());
  if (parts_.Stats == nullptr) return base::Fail(hs::ErrNoSearchSource());
  return Answered(parts_.Stats->Execute(ctx, vault, description));
}

base::Result<hs::Similarities> Search::SampleSimilarities(
    const base::Context& ctx, const hs::Vault& vault, std::string_view recipe,
    const std::vector<domain::searchpolicy::SimilarityQuery>& queries) const {
  QUORL_RETURN_IF_ERROR(CheckRecipe(recipe));
  if (parts_.Samples == nullptr) return base::Fail(hs::ErrNoSearchSource());
  auto rows = Answered(search::SampleSimilarities(ctx, *parts_.Samples, vault, recipe, queries));
  if (!rows) return base::Fail(rows.error());
  return hs::Similarities{rows->Sampled, rows->Sources, std::move(rows->Rows)};
}

// Needs no recipe and does not ask for the description, so text search works without a model in
// use.
base::Result<std::vector<shared::note::domain::SearchResult>> Search::SearchText(const base::Context& ctx,
                                                                                const hs::Vault& vault,
                                                                                const hs::TextQuery& query) const {
  if (parts_.Text == nullptr) return base::Fail(hs::ErrNoSearchSource());
  return Answered(parts_.Text->Execute(
      ctx, vault, search::SearchResultQuery{query.Query, query.Limit, query.ResultsPerSource, query.Kinds, query.PathPrefix}));
}

base::Result<std::vector<domain::searchsource::Match>> Search::FindNearestChunks(
    const base::Context& ctx, const hs::Vault& vault, const hs::NearestRequest& request) const {
  QUORL_RETURN_IF_ERROR(CheckRecipe(request.Recipe));
  // Comes after the recipe check and before the parts check: a limit of 0 gives an empty list even
  // without a Nearest part, but an outdated recipe still fails.
  if (request.Limit <= 0) return std::vector<domain::searchsource::Match>{};
  // Floors is needed only when the request brings no floor of its own. With Floors null, a floor
  // of 0.4 goes through and a floor of 0 fails. The choice of the floor below relies on this
  // check.
  if (parts_.Nearest == nullptr || (request.Floor <= 0 && parts_.Floors == nullptr)) {
    return base::Fail(hs::ErrNoSearchSource());
  }
  domain::source::NearestQuery query;
  query.Recipe = request.Recipe;
  query.Vector = request.Vector;
  query.Kinds = request.Kinds;
  query.PathPrefix = request.PathPrefix;
  query.Limit = request.Limit;
  query.Floor = request.Floor > 0 ? request.Floor : parts_.Floors->GetFloor(ctx, vault, request.Recipe);
  return Answered(parts_.Nearest->Execute(ctx, vault.ID, query));
}

base::Result<hs::Floor> Search::GetSearchFloor(const base::Context& ctx, const hs::Vault& vault,
                                               std::string_view recipe) const {
  QUORL_RETURN_IF_ERROR(CheckRecipe(recipe));
  if (parts_.Floors == nullptr) return base::Fail(hs::ErrNoSearchSource());
  const search::EffectiveFloor floor = parts_.Floors->Get(ctx, vault, recipe);
  // Any kind other than stored or hint is reported as the default.
  hs::FloorSource source = hs::FloorSource::kDefault;
  if (floor.Source == search::FloorSourceKind::kStored) source = hs::FloorSource::kStored;
  if (floor.Source == search::FloorSourceKind::kHint) source = hs::FloorSource::kModelHint;
  return hs::Floor{floor.Floor, source, floor.Stored, floor.Hint, floor.Default};
}

base::Result<void> Search::SetSearchFloor(const base::Context& ctx, const hs::Vault& vault, std::string_view recipe,
                                          double floor) const {
  QUORL_RETURN_IF_ERROR(CheckRecipe(recipe));
  if (parts_.Floors == nullptr) return base::Fail(hs::ErrNoSearchSource());
  // The value is not checked here; a floor the use case refuses with ErrInvalidFloor reaches the
  // plugin as the port's error of that name.
  return Answered(parts_.Floors->Set(ctx, vault, recipe, floor));
}

}  // namespace quorl::core::kernel::usecase::hostsearch
