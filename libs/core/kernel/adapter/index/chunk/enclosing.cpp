// The passages of Search: the large chunks that enclose found chunks.
#include "base/format.h"
#include "base/json.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/chunk/reading.h"
#include "core/kernel/adapter/index/chunk/search.h"
#include "core/kernel/adapter/index/chunk/statements.h"
#include "core/kernel/adapter/index/vault/vault.h"
#include "platform/sqlite/errors.h"

namespace quorl::core::kernel::adapter::index::chunk {

namespace {

using domain::source::SmallChunk;
using internal::Statement;
using shared::note::domain::SearchResult;
using shared::note::domain::SourceKind;

// The results of the ids through one prepared statement; the first failure
// ends them.
base::Result<std::vector<SearchResult>> Enclose(const base::Context& ctx, platform::sqlite::Stmt& stmt, int64_t vault,
                                                const std::vector<ChunkID>& chunks) {
  std::vector<SearchResult> results;
  for (const ChunkID& id : chunks) {
    QUORL_ASSIGN_OR_RETURN(int64_t row, Row(id));
    QUORL_ASSIGN_OR_RETURN(
        std::optional<SearchResult> found,
        stmt.QueryRowContext(ctx, {row, vault})
            .Get<SearchResult>([&](const platform::sqlite::Rows& rows) -> base::Result<SearchResult> {
              SearchResult r;
              std::string kind;
              QUORL_RETURN_IF_ERROR(
                  rows.Scan(r.Path, kind, r.VersionID, r.FileHash, r.Start, r.Length, r.PlaceLabel, r.MatchOffset));
              r.ChunkID = id;
              r.Kind = SourceKind(std::move(kind));
              return r;
            }));
    if (!found) continue;  // no chunk of this vault
    results.push_back(std::move(*found));
  }
  return results;
}

}  // namespace

base::Result<std::vector<SearchResult>> Search::GetEnclosingResults(const base::Context& ctx, const VaultID& vault,
                                                                    const std::vector<ChunkID>& chunks) {
  if (chunks.empty()) return std::vector<SearchResult>();
  QUORL_ASSIGN_OR_RETURN(auto row, vault::FindRow(ctx, db_, vault));
  if (!row) return std::vector<SearchResult>();
  // One connection of the pool holds the statement, prepared once, for the
  // whole call.
  QUORL_ASSIGN_OR_RETURN(platform::sqlite::Tx tx, db_.BeginTx(ctx, {.read_only = true}));
  auto stmt = tx.PrepareContext(ctx, Statement("enclosing"));
  if (!stmt) {
    auto ended = tx.Rollback();
    return base::Fail(ended ? stmt.error() : base::Join({stmt.error(), ended.error()}));
  }
  auto results = Enclose(ctx, *stmt, *row, chunks);
  std::vector<base::Error> failures;
  if (!results) failures.push_back(results.error());
  if (auto closed = stmt->Close(); !closed) failures.push_back(closed.error());
  if (auto ended = tx.Rollback(); !ended) failures.push_back(ended.error());
  if (!failures.empty()) return base::Fail(failures.size() == 1 ? failures[0] : base::Join(std::move(failures)));
  return results;
}

base::Result<std::vector<SmallChunk>> Search::ListSmallChunks(const base::Context& ctx, const VaultID& vault,
                                                              const std::vector<ChunkID>& chunks) {
  std::vector<SmallChunk> out;
  if (chunks.empty()) return out;
  QUORL_ASSIGN_OR_RETURN(auto row, vault::FindRow(ctx, db_, vault));
  if (!row) return out;
  std::vector<int64_t> ids;
  ids.reserve(chunks.size());
  for (const ChunkID& id : chunks) {
    QUORL_ASSIGN_OR_RETURN(int64_t r, Row(id));
    ids.push_back(r);
  }
  QUORL_ASSIGN_OR_RETURN(auto rows, db_.QueryContext(ctx, Statement("small_chunks"), {base::JsonArray(ids), *row}));
  QUORL_RETURN_IF_ERROR(platform::sqlite::ForEach(rows, [&]() -> base::Result<void> {
    int64_t chunk = 0;
    int64_t small = 0;
    QUORL_RETURN_IF_ERROR(rows.Scan(chunk, small));
    out.push_back(SmallChunk{ChunkID(std::to_string(chunk)), ChunkID(std::to_string(small))});
    return base::Ok();
  }));
  return out;
}

}  // namespace quorl::core::kernel::adapter::index::chunk
