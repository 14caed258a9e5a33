/*
 * Writes chunk embeddings to SQLite and answers how much of a vault has them. Writing goes through
 * Repository: vectors are cut into batches, and each batch is one transaction followed by a WAL
 * checkpoint, so a failure leaves the batches before it stored. Reading goes through Vectors:
 * questions about a vault first look up its row and give an empty answer when there is none, then
 * run named statements bound to the current value of the shared minimum length.
 */
#include "core/kernel/adapter/index/chunk/vectors.h"

#include <limits>

#include "base/format.h"
#include "base/hash.h"
#include "base/json.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/chunk/reading.h"
#include "core/kernel/adapter/index/chunk/statements.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "core/kernel/adapter/index/vault/vault.h"

namespace quorl::core::kernel::adapter::index::chunk {

namespace {

using platform::sqlite::ForEach;
using internal::Statement;
using platform::sqlite::Blob;

// Copies the bytes unchanged, so an int8_t of -2 is stored as 0xFE. The length is a count of
// elements, which makes this right for one-byte element types only.
template <typename Byte>
Blob BlobOf(const std::vector<Byte>& bytes) {
  return Blob{std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
}

// Undoes BlobOf for signed values: 0xFE comes back as -2, and an empty blob gives an empty vector.
std::vector<int8_t> BytesOf(const Blob& blob) {
  const auto* data = reinterpret_cast<const int8_t*>(blob.bytes.data());
  return std::vector<int8_t>(data, data + blob.bytes.size());
}

// Runs in the caller's transaction and returns at the first error, so that the whole batch is
// given up rather than leaving a chunk with a coarse row but no vector.
base::Result<void> SaveBatch(const base::Context& ctx, sqlwrite::Transaction& tx, std::span<const Vector> batch) {
  for (const Vector& v : batch) {
    // Clears the chunk's coarse row first, so that saving the same chunk twice still ends with one
    // row.
    QUORL_RETURN_IF_ERROR(internal::Exec(ctx, tx, "delete_vec", {v.Chunk}));
    QUORL_RETURN_IF_ERROR(internal::Exec(ctx, tx, "insert_vec", {v.Chunk, BlobOf(v.Coarse)}));
    // Bound to text hash and recipe and not to the chunk, so chunks of equal text share one stored
    // value.
    QUORL_RETURN_IF_ERROR(internal::Exec(ctx, tx, "keep_vector", {BlobOf(v.Hash), v.Recipe, BlobOf(v.Value)}));
  }
  return base::Ok();
}

}  // namespace

base::Result<void> Repository::SaveVectors(const base::Context& ctx, const std::vector<Vector>& vectors) {
  return SaveVectorsInBatches(ctx, vectors, kVectorBatch);
}

base::Result<void> Repository::SaveVectorsInBatches(const base::Context& ctx, const std::vector<Vector>& vectors,
                                                    int64_t batch) {
  // A step of 0 would never move start forward, and a negative one would turn into a huge size_t.
  if (batch < 1) return base::Fail(base::Errorf("vectors are stored in batches of at least 1, got %d", batch));
  const std::span<const Vector> all(vectors);
  for (size_t start = 0; start < all.size(); start += static_cast<size_t>(batch)) {
    // With 7 vectors and a batch of 2, start 6 leaves min(1, 2) = 1, so the last part stays within
    // the span.
    const auto part = all.subspan(start, std::min(all.size() - start, static_cast<size_t>(batch)));
    QUORL_RETURN_IF_ERROR(
        sqlwrite::InTransaction(ctx, db_, [&](sqlwrite::Transaction& tx) { return SaveBatch(ctx, tx, part); }));
    // Runs after the commit because SQLite refuses a checkpoint inside a write transaction of the
    // same connection. An error here is returned although the batch is already stored.
    if (auto done = sqlwrite::Exec(ctx, db_, "PRAGMA wal_checkpoint(PASSIVE)"); !done) {
      return base::Fail(base::Errorf("checkpoint wal: %w", done.error()));
    }
  }
  return base::Ok();
}

base::Result<std::vector<Record>> Vectors::GetUnembeddedChunks(const base::Context& ctx, const VaultID& vault,
                                                               std::string_view recipe, const Cursor& cursor,
                                                               int64_t limit) {
  if (limit < 1) return base::Fail(base::Errorf("a batch needs a positive limit, got %d", limit));
  std::vector<Record> records;
  QUORL_ASSIGN_OR_RETURN(auto row, vault::FindRow(ctx, db_, vault));
  if (!row) return records;
  Cursor after = cursor;
  // All three must be 0 or less to mean the start. Time and source descend, so the start is their
  // maximum; Chunk ascends and keeps its low value.
  if (after.MTime <= 0 && after.Source <= 0 && after.Chunk <= 0) {
    after.MTime = std::numeric_limits<int64_t>::max();
    after.Source = std::numeric_limits<int64_t>::max();
  }
  QUORL_ASSIGN_OR_RETURN(base::Context quiet, sqlwrite::Uninterrupted(ctx));
  QUORL_ASSIGN_OR_RETURN(auto rows, db_.QueryContext(quiet, Statement("unembedded"),
                                                     {*row, minimum_->Get(), recipe, after.MTime, after.Source,
                                                      after.Chunk, limit}));
  QUORL_RETURN_IF_ERROR(ForEach(rows, [&]() -> base::Result<void> {
    Record r;
    QUORL_RETURN_IF_ERROR(rows.Scan(r.Chunk, r.Path, r.Producer, r.ContentHash, r.Start, r.Length, r.Location,
                                    r.Parent, r.ChunkHash, r.MTime, r.Source));
    records.push_back(std::move(r));
    return base::Ok();
  }));
  return records;
}

base::Result<port::indexing::VectorProgress> Vectors::GetProgress(const base::Context& ctx, const VaultID& vault,
                                                                     std::string_view recipe) {
  QUORL_ASSIGN_OR_RETURN(auto row, vault::FindRow(ctx, db_, vault));
  if (!row) return port::indexing::VectorProgress();
  return Progress(ctx, *row, recipe);
}

// Takes the vault's row, so that GetProgress and GetIndexCounts each look it up once.
base::Result<port::indexing::VectorProgress> Vectors::Progress(const base::Context& ctx, int64_t vault_row,
                                                                  std::string_view recipe) {
  port::indexing::VectorProgress progress;
  QUORL_ASSIGN_OR_RETURN(base::Context quiet, sqlwrite::Uninterrupted(ctx));
  QUORL_RETURN_IF_ERROR(db_.QueryRowContext(quiet, Statement("progress"), {vault_row, minimum_->Get(), recipe})
                            .Scan(progress.Held, progress.Done));
  return progress;
}

base::Result<Counts> Vectors::GetIndexCounts(const base::Context& ctx, const VaultID& vault,
                                             std::string_view recipe) {
  Counts counts;
  QUORL_ASSIGN_OR_RETURN(auto row, vault::FindRow(ctx, db_, vault));
  if (!row) return counts;
  QUORL_ASSIGN_OR_RETURN(auto progress, Progress(ctx, *row, recipe));
  counts.Chunks = progress.Held;
  counts.Vectors = progress.Done;
  QUORL_ASSIGN_OR_RETURN(auto rows, db_.QueryContext(ctx, Statement("extensions"), {*row, *row, minimum_->Get()}));
  QUORL_RETURN_IF_ERROR(ForEach(rows, [&]() -> base::Result<void> {
    ExtensionCount e;
    QUORL_RETURN_IF_ERROR(rows.Scan(e.Extension, e.Sources, e.Chunks));
    // Sources is the sum over the extension rows: 3, 2 and 1 sources give 6.
    counts.Sources += e.Sources;
    counts.Extensions.push_back(std::move(e));
    return base::Ok();
  }));
  return counts;
}

base::Result<Sizes> Vectors::GetIndexSizes(const base::Context& ctx) {
  Sizes sizes;
  QUORL_ASSIGN_OR_RETURN(base::Context quiet, sqlwrite::Uninterrupted(ctx));
  QUORL_RETURN_IF_ERROR(db_.QueryRowContext(quiet, Statement("sizes")).Scan(sizes.Database, sizes.Vectors));
  return sizes;
}

base::Result<std::map<std::string, std::vector<int8_t>>> Vectors::GetKeptVectors(
    const base::Context& ctx, std::string_view recipe, const std::vector<std::vector<uint8_t>>& hashes) {
  std::map<std::string, std::vector<int8_t>> kept;
  std::vector<std::string> hex;
  hex.reserve(hashes.size());
  for (const auto& h : hashes) {
    if (!h.empty()) hex.push_back(base::HexEncode(std::string_view(reinterpret_cast<const char*>(h.data()), h.size())));
  }
  // No usable hash means no query at all.
  if (hex.empty()) return kept;
  // The hashes travel as one JSON array, so the statement has two parameters however many are
  // asked for.
  QUORL_ASSIGN_OR_RETURN(auto rows, db_.QueryContext(ctx, Statement("kept_vectors"), {base::JsonArray(hex), recipe}));
  QUORL_RETURN_IF_ERROR(ForEach(rows, [&]() -> base::Result<void> {
    std::string hash;
    Blob embedding;
    QUORL_RETURN_IF_ERROR(rows.Scan(hash, embedding));
    kept.insert_or_assign(std::move(hash), BytesOf(embedding));
    return base::Ok();
  }));
  return kept;
}

}  // namespace quorl::core::kernel::adapter::index::chunk
