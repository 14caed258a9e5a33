// The index as the vault scans, the indexing pipeline and the note
// operations see it: their sources, cuts and vectors in the shared records,
// forwarded to the chunk and text-version repositories, with the walk over
// chunks still to embed as an opaque cursor.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/chunk/files.h"
#include "core/kernel/adapter/index/chunk/vectors.h"
#include "core/kernel/adapter/index/version/version.h"
#include "core/kernel/domain/source/source.h"
#include "core/kernel/domain/vector/vector.h"
#include "core/kernel/port/vault/source_moves.h"
#include "core/kernel/port/vault/sources.h"
#include "core/kernel/port/vault/vectors.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::adapter::index {

using domain::vector::ChunkCursor;
using shared::note::domain::FileStat;
using shared::note::domain::SearchResult;
using shared::note::domain::SourceKind;
using shared::note::domain::VaultID;

// The source values the chunk repository stores: path, kind and size of the
// stat, its time in nanoseconds (0 for the zero time), the content hash,
// recipe and producer.
chunk::Source NewChunkSource(const shared::note::domain::Source& source);

// The place in the walk over chunks still to embed that a cursor names: ""
// is the start, "c" a chunk, "t:c" and "t:s:c" add the source's time and
// row (signed 64-bit decimals; what a form leaves out is the start's).
// Malformed: "%q is no chunk of this index" without ":", "%q is no cursor
// of this index" with.
base::Result<chunk::Cursor> ParseChunkCursor(const ChunkCursor& cursor);
// "t:s:c" of the position.
ChunkCursor FormatChunkCursor(const chunk::Cursor& cursor);

// A page of the walk, with the cursor to go on from.
using port::vault::UnembeddedChunks;

// The reads, over the read pool.
class SourceQueries : public port::vault::SourcesUnder,
                      public port::vault::RemovalLookup,
                      public port::vault::SourceRecords,
                      public port::vault::SourceBacklog,
                      public port::vault::VectorQueries {
 public:
  SourceQueries(chunk::Files files, chunk::Vectors vectors) : files_(std::move(files)), vectors_(std::move(vectors)) {}

  // The sources at path and under it as a folder.
  base::Result<std::vector<FileStat>> GetSourcesUnder(const base::Context& ctx, const VaultID& vault,
                                                      std::string_view path) override;
  // What the index holds of every file of the kind, by path.
  base::Result<std::map<std::string, FileStat>> GetFileStats(const base::Context& ctx, const VaultID& vault,
                                                             const SourceKind& kind) override;
  base::Result<std::vector<std::string>> GetUnchunkedSources(const base::Context& ctx, const VaultID& vault,
                                                             const SourceKind& kind, int64_t limit,
                                                             std::string_view after) override;
  base::Result<std::vector<std::string>> GetSourcesWithOtherRecipe(const base::Context& ctx, const VaultID& vault,
                                                                   const SourceKind& kind, int64_t limit,
                                                                   const std::vector<std::string>& recipes,
                                                                   std::string_view after) override;
  // None when the index holds no source at path (or not the vault). The
  // stat has only the path, size and time (the zero time for a stored 0).
  base::Result<std::optional<domain::source::Text>> GetSourceText(const base::Context& ctx, const VaultID& vault,
                                                                 std::string_view path) override;
  // The sources of the kind that a producer made, with only the path in
  // their stats.
  base::Result<std::vector<domain::source::Text>> GetRecognizedSources(const base::Context& ctx,
                                                                      const VaultID& vault,
                                                                      const SourceKind& kind) override;
  // Up to limit small chunks still to embed under the recipe after the
  // cursor, as results with their place, producer (VersionID), content hash
  // (FileHash) and text hash (ChunkHash). An empty page gives back the
  // cursor it was given.
  base::Result<UnembeddedChunks> GetUnembeddedChunks(const base::Context& ctx, const VaultID& vault,
                                                     std::string_view recipe, int64_t limit,
                                                     const ChunkCursor& cursor) override;
  // The vectors kept under the recipe for the text hashes (raw bytes), by
  // lower-case hex hash.
  base::Result<std::map<std::string, std::vector<int8_t>>> GetKeptVectors(
      const base::Context& ctx, std::string_view recipe, const std::vector<std::vector<uint8_t>>& hashes);

 private:
  chunk::Files files_;
  chunk::Vectors vectors_;
};

// The reads above and the writes, each write in a transaction of its own on
// the write pool. Holds nothing but its repositories.
class Sources : public SourceQueries,
                public port::vault::SourceMover,
                public port::vault::VersionMover,
                public port::vault::SourceRepository,
                public port::vault::VectorRepository {
 public:
  Sources(SourceQueries queries, chunk::Repository write, version::Repository versions)
      : SourceQueries(std::move(queries)), write_(std::move(write)), versions_(std::move(versions)) {}

  // Records the source row, then publishes the vault's change. A vault the
  // index does not hold fails with chunk::ErrVaultNotInIndex.
  base::Result<void> SaveSource(const base::Context& ctx, const VaultID& vault,
                                const shared::note::domain::Source& source) override;
  // Records the source row and replaces its chunks, all or nothing, then
  // publishes.
  base::Result<void> SaveExtraction(const base::Context& ctx, const VaultID& vault,
                                    const shared::note::domain::SourceChunks& extraction) override;
  // Removes the sources of the kind at the paths with everything under
  // them; no paths does nothing.
  base::Result<void> RemoveSources(const base::Context& ctx, const VaultID& vault, const SourceKind& kind,
                                   const std::vector<std::string>& paths) override;
  // Moves the sources at and under from, then, in a second transaction, the
  // text-version records under it; the second does not run when the first
  // fails. Nothing to move is no failure.
  base::Result<void> MoveSources(const base::Context& ctx, const VaultID& vault, std::string_view from,
                                 std::string_view to) override;
  // Moves only the text-version records.
  base::Result<void> MoveVersions(const base::Context& ctx, const VaultID& vault, std::string_view from,
                                  std::string_view to) override;
  // Stores the vectors with their coarse rows in batches of 1000. A chunk id
  // that is no decimal number fails before anything is written.
  base::Result<void> SaveVectors(const base::Context& ctx,
                                 const std::vector<domain::vector::Stored>& vectors) override;
  base::Result<std::map<std::string, std::vector<int8_t>>> GetKeptVectors(
      const base::Context& ctx, std::string_view recipe, const std::vector<std::vector<uint8_t>>& hashes) override {
    return SourceQueries::GetKeptVectors(ctx, recipe, hashes);
  }

 private:
  chunk::Repository write_;
  version::Repository versions_;
};

}  // namespace quorl::core::kernel::adapter::index
