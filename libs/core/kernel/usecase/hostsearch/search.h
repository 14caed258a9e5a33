// The window's search as the host's search service for plugins reads it:
// every operation asks the search source for the model in use afresh, checks
// the caller's recipe against it before reading anything, and answers the
// use cases' failures under the sentinels of port/hostsearch.
#pragma once

#include <memory>

#include "core/kernel/port/hostsearch/access.h"
#include "core/kernel/port/hostsearch/samples.h"
#include "core/kernel/port/indexing/progress.h"
#include "core/kernel/usecase/search/floor.h"
#include "core/kernel/usecase/search/nearest.h"
#include "core/kernel/usecase/search/stats.h"
#include "core/kernel/usecase/search/text.h"
#include "core/kernel/usecase/searchrun/runs.h"
#include "core/kernel/usecase/vectors/queries.h"

namespace quorl::core::kernel::usecase::hostsearch {

namespace hs = port::hostsearch;

// The collaborators; the composition owns them and keeps them while the
// Search lives. Any may be null: an operation whose part is missing answers
// as an installation without a search source.
struct Parts {
  const domain::searchsource::Describer* Source = nullptr;
  const vectors::EmbedQueries* Queries = nullptr;
  hs::Samples* Samples = nullptr;
  const search::GetBestSimilarity* Best = nullptr;
  const search::FindNearest* Nearest = nullptr;
  port::indexing::IndexProgress* Progress = nullptr;
  search::Stats* Stats = nullptr;
  const search::FloorPolicy* Floors = nullptr;
  const search::SearchText* Text = nullptr;
};

class Search final : public hs::SearchIndex, public hs::TextSearch, public hs::SearchFloors {
 public:
  explicit Search(Parts parts) : parts_(parts) {}

  base::Result<hs::Embedded> EmbedTexts(const base::Context& ctx, const std::vector<std::string>& texts) const override;
  base::Result<double> GetBestSimilarity(const base::Context& ctx, const hs::Vault& vault, std::string_view recipe,
                                         const std::vector<float>& query) const override;
  base::Result<domain::searchpolicy::EmbeddingState> GetEmbeddingState(const base::Context& ctx,
                                                                       const hs::Vault& vault) const override;
  base::Result<domain::searchpolicy::IndexStats> GetIndexStats(const base::Context& ctx,
                                                               const hs::Vault& vault) const override;
  base::Result<hs::Similarities> SampleSimilarities(
      const base::Context& ctx, const hs::Vault& vault, std::string_view recipe,
      const std::vector<domain::searchpolicy::SimilarityQuery>& queries) const override;
  base::Result<std::vector<shared::note::domain::SearchResult>> SearchText(const base::Context& ctx,
                                                                          const hs::Vault& vault,
                                                                          const hs::TextQuery& query) const override;
  base::Result<std::vector<domain::searchsource::Match>> FindNearestChunks(
      const base::Context& ctx, const hs::Vault& vault, const hs::NearestRequest& request) const override;
  base::Result<hs::Floor> GetSearchFloor(const base::Context& ctx, const hs::Vault& vault,
                                         std::string_view recipe) const override;
  base::Result<void> SetSearchFloor(const base::Context& ctx, const hs::Vault& vault, std::string_view recipe,
                                    double floor) const override;

 private:
  // The model in use, or ErrNoSearchSource.
  base::Result<domain::searchsource::Description> Describe() const;
  base::Result<void> CheckRecipe(std::string_view recipe) const;

  Parts parts_;
};

// The kept-search use cases as plugins reach them.
class Runs final : public hs::KeptSearches {
 public:
  explicit Runs(const searchrun::SearchRuns* runs) : runs_(runs) {}

  base::Result<std::string> StartSearch(const base::Context& ctx,
                                        const domain::searchrun::Start& start) const override {
    return runs_->Start.Execute(ctx, start);
  }
  base::Result<domain::searchrun::Page> GetSearch(const base::Context& ctx,
                                                  const domain::searchrun::Read& read) const override {
    return runs_->Get.Execute(ctx, read);
  }
  base::Result<void> RemoveSearch(const base::Context& ctx, const std::string& owner,
                                  const std::string& id) const override {
    return runs_->Remove.Execute(ctx, owner, id);
  }
  std::pair<domain::searchquery::Catalog, std::string> ListSearchFunctions() const override {
    return runs_->Functions.Execute();
  }

 private:
  const searchrun::SearchRuns* runs_;
};

}  // namespace quorl::core::kernel::usecase::hostsearch
