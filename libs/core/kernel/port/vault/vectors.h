// What the embedding pipeline needs of the index: the walk over chunks that
// still lack a vector, the vectors already made, the store of new ones, and
// the claim that lets one process at a time embed a vault.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/vector/vector.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::vault {

// A page of the walk over chunks still to embed, with the cursor to go on
// from.
struct UnembeddedChunks {
  std::vector<shared::note::domain::SearchResult> Chunks;
  domain::vector::ChunkCursor Next;

  friend bool operator==(const UnembeddedChunks&, const UnembeddedChunks&) = default;
};

class VectorQueries {
 public:
  virtual ~VectorQueries() = default;
  // Up to limit small chunks of the vault that lack a vector under the
  // recipe or their coarse row, after the cursor; an empty page gives the
  // cursor back.
  virtual base::Result<UnembeddedChunks> GetUnembeddedChunks(const base::Context& ctx,
                                                             const shared::note::domain::VaultID& vault,
                                                             std::string_view recipe, int64_t limit,
                                                             const domain::vector::ChunkCursor& cursor) = 0;
};

class VectorRepository {
 public:
  virtual ~VectorRepository() = default;
  // The vectors kept under the recipe for the text hashes (raw bytes), by
  // lower-case hexadecimal hash.
  virtual base::Result<std::map<std::string, std::vector<int8_t>>> GetKeptVectors(
      const base::Context& ctx, std::string_view recipe, const std::vector<std::vector<uint8_t>>& hashes) = 0;
  virtual base::Result<void> SaveVectors(const base::Context& ctx,
                                         const std::vector<domain::vector::Stored>& vectors) = 0;
};

// Ends a claim; its failure is reported.
using ClaimRelease = std::function<base::Result<void>()>;

class IndexClaim {
 public:
  virtual ~IndexClaim() = default;
  // Holds the vault's index for this process; fails wrapping
  // domain::vault::ErrClaimed() when another caller holds it.
  virtual base::Result<ClaimRelease> ClaimIndex(const base::Context& ctx) const = 0;
};

}  // namespace quorl::core::kernel::port::vault
