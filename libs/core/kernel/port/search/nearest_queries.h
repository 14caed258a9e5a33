// What a search by meaning asks of the index: the chunks whose coarse bits
// lie nearest the query, then the stored vectors of those candidates.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/source/source.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::search {

class NearestQueries {
 public:
  virtual ~NearestQueries() = default;
  // Candidate chunks, nearest first. Fails with ErrVectorsOfOtherRecipe
  // (wrapped) when the coarse index holds the vectors of another recipe.
  virtual base::Result<std::vector<shared::note::domain::ChunkID>> FindCoarseCandidates(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, const domain::source::CoarseQuery& query) = 0;
  // The stored vectors of the chunks under the recipe, in no defined order;
  // chunks without one are left out.
  virtual base::Result<std::vector<domain::source::StoredVector>> ListStoredVectors(
      const base::Context& ctx, const domain::source::StoredVectorQuery& query) = 0;
};

}  // namespace quorl::core::kernel::port::search
