// Upkeep of the two homes of chunk vectors: the stored vectors, kept by text
// hash and recipe, and the coarse bit index (chunks_vec, one bit per
// dimension, set where the stored byte is above 0, first dimension in the
// top bit of the first byte) that a search by meaning scans first. The
// indexing pipeline fits the coarse index to the vectors in use before it
// reads a vault.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/index/chunk/vectors.h"
#include "core/kernel/port/vault/vector_index.h"
#include "platform/sqlite/db.h"

namespace quorl::core::kernel::adapter::index {

// The widths the vector extension's bit columns hold: whole bytes, and no
// more dimensions than it allows any vector column.
inline constexpr int64_t kMaxCoarseWidth = 8192;

// Reads and writes through the write pool.
class VectorIndex final : public port::vault::VectorIndex {
 public:
  VectorIndex(platform::sqlite::DB write, std::shared_ptr<chunk::Minimum> minimum)
      : db_(std::move(write)), minimum_(std::move(minimum)) {}

  // Makes the coarse index dimensions wide and fills it from the stored
  // vectors of the recipe that have that many bytes, unless it already is
  // that wide and filled from that recipe (then nothing is written). A
  // width the extension cannot hold is refused before anything changes; a
  // failure leaves the old index and its recipe in place.
  base::Result<void> FitVectors(const base::Context& ctx, int64_t dimensions, std::string_view recipe) override;
  // Sets the minimum chunk length (a negative length sets 0) and forgets the
  // coarse rows and vectors of the small chunks now too short; answers the
  // number of coarse rows removed. An unchanged minimum, or one of 0 or
  // less, deletes nothing. On failure the previous minimum is restored.
  base::Result<int64_t> ApplyMinChunkLength(const base::Context& ctx, int64_t length) override;
  // Deletes every stored vector of another recipe and answers how many; an
  // empty recipe deletes nothing.
  base::Result<int64_t> DeleteVectorsOfOtherRecipes(const base::Context& ctx, std::string_view recipe) override;
  // Gives the space the database no longer uses back to the file system.
  base::Result<void> Compact(const base::Context& ctx) override;

 private:
  platform::sqlite::DB db_;
  std::shared_ptr<chunk::Minimum> minimum_;
};

}  // namespace quorl::core::kernel::adapter::index
