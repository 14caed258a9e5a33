// Stored vectors and how far a vault is embedded. A small chunk long enough
// to carry a vector is done under a recipe when its text has a vector of
// that recipe and the chunk has its coarse row; vectors are kept by text,
// coarse rows by chunk.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/index/chunk/files.h"
#include "core/kernel/port/indexing/index_stats.h"
#include "core/kernel/port/indexing/progress.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::adapter::index::chunk {

// Vectors stored in one transaction, each followed by a passive checkpoint
// so that the write-ahead log stays short during a long embedding run.
inline constexpr int64_t kVectorBatch = 1000;

// The shortest small chunk, in bytes of text, that carries a vector. The
// index owns one, 0 at open, shared by the readers here and by the vector
// upkeep, which swaps it.
class Minimum {
 public:
  int64_t Get() const { return length_.load(); }
  // Stores length and answers the value it replaced.
  int64_t Swap(int64_t length) { return length_.exchange(length); }

 private:
  std::atomic<int64_t> length_{0};
};

// A vector to store for a chunk.
struct Vector {
  int64_t Chunk = 0;
  std::vector<uint8_t> Hash;  // the 32 raw bytes of the SHA-256 of the chunk's text
  std::string Recipe;
  std::vector<int8_t> Value;    // the stored embedding
  std::vector<uint8_t> Coarse;  // one bit per dimension, first dimension in the top bit

  friend bool operator==(const Vector&, const Vector&) = default;
};

// The last chunk of a page of the walk over chunks still to embed. All
// three 0 (or less) starts from the newest source.
struct Cursor {
  int64_t MTime = 0;
  int64_t Source = 0;
  int64_t Chunk = 0;

  friend bool operator==(const Cursor&, const Cursor&) = default;
};

using port::indexing::Counts;
using port::indexing::ExtensionCount;
using port::indexing::Sizes;

// Reads through the read pool. A vault the index does not hold has nothing.
class Vectors final : public port::indexing::IndexProgress, public port::indexing::IndexStats {
 public:
  Vectors(platform::sqlite::DB read, std::shared_ptr<Minimum> minimum)
      : db_(std::move(read)), minimum_(std::move(minimum)) {}

  void SetMinimum(int64_t length) { minimum_->Swap(length); }

  // Up to limit (positive) small chunks of the vault not yet done under the
  // recipe, after the cursor: newest sources first, then by source row
  // descending, then by chunk row. The last record's MTime, Source and Chunk
  // make the next cursor; a page never repeats a chunk of an earlier one.
  base::Result<std::vector<Record>> GetUnembeddedChunks(const base::Context& ctx, const VaultID& vault,
                                                        std::string_view recipe, const Cursor& cursor,
                                                        int64_t limit);
  // The vault's chunks that carry vectors (Held) and those done (Done).
  base::Result<port::indexing::VectorProgress> GetProgress(const base::Context& ctx, const VaultID& vault,
                                                              std::string_view recipe) override;
  base::Result<Counts> GetIndexCounts(const base::Context& ctx, const VaultID& vault,
                                     std::string_view recipe) override;
  // Walks the database's pages: keep the answer for a while.
  base::Result<Sizes> GetIndexSizes(const base::Context& ctx) override;
  // The embeddings kept under the recipe for the text hashes (raw bytes),
  // by lower-case hex hash; hashes without one are absent, empty ones
  // skipped.
  base::Result<std::map<std::string, std::vector<int8_t>>> GetKeptVectors(const base::Context& ctx,
                                                                          std::string_view recipe,
                                                                          const std::vector<std::vector<uint8_t>>& hashes);

 private:
  base::Result<port::indexing::VectorProgress> Progress(const base::Context& ctx, int64_t vault_row,
                                                           std::string_view recipe);

  platform::sqlite::DB db_;
  std::shared_ptr<Minimum> minimum_;
};

}  // namespace quorl::core::kernel::adapter::index::chunk
