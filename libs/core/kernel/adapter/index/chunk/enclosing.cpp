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

// The chunks' rows as a JSON array, for a statement to walk in list order.
base::Result<std::string> RowList(const std::vector<ChunkID>& chunks) {
  // Order and duplicates are kept, so a place in the array is the same place in chunks;
  // GetEnclosingResults relies on this to map answers back. One id that Row refuses fails the
  // whole list.
  std::vector<int64_t> ids;
  ids.reserve(chunks.size());
  for (const ChunkID& id : chunks) {
    QUORL_ASSIGN_OR_RETURN(int64_t r, Row(id));
    ids.push_back(r);
  }
  return base::JsonArray(ids);
}

}  // namespace

// Each result comes from one row the statement yields, in the statement's order, so the list need
// not match chunks in length; ChunkID ties a result to the chunk that was asked for.
base::Result<std::vector<SearchResult>> Search::GetEnclosingResults(const base::Context& ctx, const VaultID& vault,
                                                                    const std::vector<ChunkID>& chunks) {
  if (chunks.empty()) return std::vector<SearchResult>();
  QUORL_ASSIGN_OR_RETURN(auto row, vault::FindRow(ctx, db_, vault));
  // A vault with no row gives an empty list, not an error.
  if (!row) return std::vector<SearchResult>();
  QUORL_ASSIGN_OR_RETURN(std::string ids, RowList(chunks));
  // One statement for the whole list: asked chunk by chunk, the binding,
  // stepping and resetting cost more than the lookups themselves.
  QUORL_ASSIGN_OR_RETURN(auto rows, db_.QueryContext(ctx, Statement("enclosing"), {ids, *row}));
  std::vector<SearchResult> results;
  QUORL_RETURN_IF_ERROR(platform::sqlite::ForEach(rows, [&]() -> base::Result<void> {
    int64_t at = 0;
    SearchResult r;
    std::string kind;
    QUORL_RETURN_IF_ERROR(
        rows.Scan(at, r.Path, kind, r.VersionID, r.FileHash, r.Start, r.Length, r.PlaceLabel, r.MatchOffset));
    // The place indexes chunks below, so it is checked first: with three chunks, 0 to 2 pass and 3
    // fails the whole call. The sign is tested before the cast, which would turn a negative into a
    // huge number.
    if (at < 0 || static_cast<size_t>(at) >= chunks.size()) {
      return base::Fail(base::Errorf("the enclosing chunks answered a place %d outside the list", at));
    }
    r.ChunkID = chunks[static_cast<size_t>(at)];
    r.Kind = SourceKind(std::move(kind));
    results.push_back(std::move(r));
    return base::Ok();
  }));
  return results;
}

// Pairs each chunk with a small chunk, under the same early returns as GetEnclosingResults.
base::Result<std::vector<SmallChunk>> Search::ListSmallChunks(const base::Context& ctx, const VaultID& vault,
                                                              const std::vector<ChunkID>& chunks) {
  std::vector<SmallChunk> out;
  if (chunks.empty()) return out;
  QUORL_ASSIGN_OR_RETURN(auto row, vault::FindRow(ctx, db_, vault));
  if (!row) return out;
  QUORL_ASSIGN_OR_RETURN(std::string ids, RowList(chunks));
  QUORL_ASSIGN_OR_RETURN(auto rows, db_.QueryContext(ctx, Statement("small_chunks"), {ids, *row}));
  QUORL_RETURN_IF_ERROR(platform::sqlite::ForEach(rows, [&]() -> base::Result<void> {
    int64_t chunk = 0;
    int64_t small = 0;
    QUORL_RETURN_IF_ERROR(rows.Scan(chunk, small));
    // Here the statement answers with row numbers rather than places in the list, so both ids are
    // rebuilt as decimal text and need no range check.
    out.push_back(SmallChunk{ChunkID(std::to_string(chunk)), ChunkID(std::to_string(small))});
    return base::Ok();
  }));
  return out;
}

}  // namespace quorl::core::kernel::adapter::index::chunk
