// What the query language asks of the index by vector: coarse candidates,
// stored vectors of candidates, and the vectors of whole documents.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/domain/source/source.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::search {

class VectorQueries {
 public:
  virtual ~VectorQueries() = default;
  virtual base::Result<std::vector<shared::note::domain::ChunkID>> FindCoarseCandidates(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, const domain::source::CoarseQuery& query) = 0;
  // The vectors of the small chunks of the files at the paths, by ascending
  // chunk id, a page at a time.
  virtual base::Result<std::vector<domain::source::StoredVector>> ListDocumentVectors(
      const base::Context& ctx, const shared::note::domain::VaultID& vault,
      const domain::searchquery::DocumentVectorQuery& query) = 0;
  // The vectors of the small chunks of every source of the kind, each with
  // its path, in no defined order, at most the limit.
  virtual base::Result<std::vector<domain::searchquery::PathVector>> ListKindVectors(
      const base::Context& ctx, const shared::note::domain::VaultID& vault,
      const domain::searchquery::KindVectorQuery& query) = 0;
  virtual base::Result<std::vector<domain::source::StoredVector>> ListStoredVectors(
      const base::Context& ctx, const domain::source::StoredVectorQuery& query) = 0;
};

}  // namespace quorl::core::kernel::port::search
