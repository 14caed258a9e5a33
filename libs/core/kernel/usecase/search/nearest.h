// Vector services over the index's stored chunk vectors: the chunks nearest
// a query vector, the best similarity near one, and a matrix of similarities
// between query vectors and a sample of the vault. Candidates come from the
// coarse one-bit index and are then scored exactly.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/searchpolicy/records.h"
#include "core/kernel/domain/searchsource/searchsource.h"
#include "core/kernel/domain/source/source.h"
#include "core/kernel/port/hostsearch/samples.h"
#include "core/kernel/port/search/nearest_queries.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::search {

// "the call exceeds the limits of one call".
const base::Error& ErrCallLimits();
// "a query vector does not match the vectors of the index".
const base::Error& ErrVectorMismatch();

// The most query vectors of one sample call, and the sample's size.
inline constexpr size_t kMaxSampleQueries = 256;
inline constexpr int64_t kSampleSize = 500;

class FindNearest {
 public:
  // Borrows the index from its owner.
  explicit FindNearest(port::search::NearestQueries& index) : index_(&index) {}
  // At most Limit chunks, most similar first (equal ones in coarse order),
  // none below the floor, from 8 × Limit coarse candidates. A Limit below 1
  // fails; an empty vector, or vectors kept under another recipe, answer
  // nothing. A stored vector of another width fails.
  base::Result<std::vector<domain::searchsource::Match>> Execute(const base::Context& ctx,
                                                                 const shared::note::domain::VaultID& vault,
                                                                 const domain::source::NearestQuery& query) const;

 private:
  port::search::NearestQueries* index_;
};

class GetBestSimilarity {
 public:
  // Borrows the index from its owner.
  explicit GetBestSimilarity(port::search::NearestQueries& index) : index_(&index) {}
  // The highest similarity among 8 coarse candidates; 0 for an empty vector,
  // no candidates or vectors of another recipe.
  base::Result<double> Execute(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                               std::string_view recipe, const std::vector<float>& vector) const;

 private:
  port::search::NearestQueries* index_;
};

struct SampleRows {
  int64_t Sampled = 0;  // chunks in the sample
  int64_t Sources = 0;  // distinct sources among them
  std::vector<std::vector<double>> Rows;  // one per query, in sample order

  friend bool operator==(const SampleRows&, const SampleRows&) = default;
};

// Every query's similarities to the first 500 small chunks with a vector
// under the recipe, leaving out the chunks of the query's own path. More
// than 256 queries fail (ErrCallLimits) before anything is read; a sampled
// vector of another width fails (ErrVectorMismatch).
base::Result<SampleRows> SampleSimilarities(const base::Context& ctx, port::hostsearch::Samples& samples,
                                            const shared::note::domain::Vault& vault, std::string_view recipe,
                                            const std::vector<domain::searchpolicy::SimilarityQuery>& queries);

}  // namespace quorl::core::kernel::usecase::search
