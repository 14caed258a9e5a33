// Where found chunks lie: their enclosing passages, the small chunks that
// share each passage, and the stored vectors of chunks.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/source/source.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::search {

class ChunkPlaces {
 public:
  virtual ~ChunkPlaces() = default;
  virtual base::Result<std::vector<shared::note::domain::SearchResult>> GetEnclosingResults(
      const base::Context& ctx, const shared::note::domain::VaultID& vault,
      const std::vector<shared::note::domain::ChunkID>& chunks) = 0;
  // For each given chunk in order, the small chunks of its passage by
  // ascending id.
  virtual base::Result<std::vector<domain::source::SmallChunk>> ListSmallChunks(
      const base::Context& ctx, const shared::note::domain::VaultID& vault,
      const std::vector<shared::note::domain::ChunkID>& chunks) = 0;
  virtual base::Result<std::vector<domain::source::StoredVector>> ListStoredVectors(
      const base::Context& ctx, const domain::source::StoredVectorQuery& query) = 0;
};

}  // namespace quorl::core::kernel::port::search
