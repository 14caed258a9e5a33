// The searches by meaning of Search.
#include <algorithm>

#include "base/format.h"
#include "base/json.h"
#include "base/unicode.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/chunk/coarse.h"
#include "core/kernel/adapter/index/chunk/reading.h"
#include "core/kernel/adapter/index/chunk/search.h"
#include "core/kernel/adapter/index/chunk/statements.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "core/kernel/adapter/index/vault/vault.h"
#include "core/kernel/port/search/errors.h"

namespace quorl::core::kernel::adapter::index::chunk {

namespace {

using domain::searchquery::Document;
using domain::source::StoredVector;
using platform::sqlite::ForEach;
using internal::Statement;
using internal::TimeOf;
using platform::sqlite::Blob;

struct Near {
  double distance = 0;
  int64_t chunk = 0;
  friend auto operator<=>(const Near&, const Near&) = default;
};

// Each row's chunk id and stored bytes.
base::Result<std::vector<StoredVector>> ScanStoredVectors(platform::sqlite::Rows& rows) {
  std::vector<StoredVector> out;
  QUORL_RETURN_IF_ERROR(ForEach(rows, [&]() -> base::Result<void> {
    int64_t id = 0;
    Blob bytes;
    QUORL_RETURN_IF_ERROR(rows.Scan(id, bytes));
    const auto* data = reinterpret_cast<const int8_t*>(bytes.bytes.data());
    out.push_back(StoredVector{ChunkID(std::to_string(id)), std::vector<int8_t>(data, data + bytes.bytes.size())});
    return base::Ok();
  }));
  return out;
}

base::Result<std::vector<int64_t>> ReadIds(platform::sqlite::Rows& rows) {
  std::vector<int64_t> ids;
  QUORL_RETURN_IF_ERROR(ForEach(rows, [&]() -> base::Result<void> {
    int64_t id = 0;
    QUORL_RETURN_IF_ERROR(rows.Scan(id));
    ids.push_back(id);
    return base::Ok();
  }));
  return ids;
}

// Every chunk under the prefix compared; an empty prefix takes the whole
// vault.
base::Result<std::vector<int64_t>> NearestWithPrefix(const base::Context& ctx, platform::sqlite::DB& db,
                                                     int64_t vault, const std::string& bits, int64_t limit,
                                                     std::string_view prefix) {
  const std::string nfc = base::ToNFC(prefix);
  const std::string nfd = base::ToNFD(prefix);
  QUORL_ASSIGN_OR_RETURN(auto rows, db.QueryContext(ctx, Statement("coarse_prefix"),
                                                    {Blob{bits}, vault, nfc, limit, PrefixBound(nfc), nfd,
                                                     PrefixBound(nfd)}));
  return ReadIds(rows);
}

// The rows of a k-nearest statement, by distance then chunk.
base::Result<std::vector<Near>> ReadNear(platform::sqlite::Rows& rows) {
  std::vector<Near> near;
  QUORL_RETURN_IF_ERROR(ForEach(rows, [&]() -> base::Result<void> {
    Near n;
    QUORL_RETURN_IF_ERROR(rows.Scan(n.chunk, n.distance));
    near.push_back(n);
    return base::Ok();
  }));
  std::sort(near.begin(), near.end());
  return near;
}

std::vector<int64_t> FirstIds(const std::vector<Near>& near, int64_t k) {
  std::vector<int64_t> ids;
  for (size_t i = 0; i < near.size() && static_cast<int64_t>(i) < k; ++i) ids.push_back(near[i].chunk);
  return ids;
}

// The k-nearest search of the vector extension chooses among equal
// distances as it likes, so it is asked for a few more than k; when even
// those end in a tie with the k-th, every chunk as near as the k-th is read
// (the extension's distance bound), and when that would pass its limit of
// rows, the exact scan decides. Each pass costs about the same as the
// search for its number of rows.
base::Result<std::vector<int64_t>> NearestByBits(const base::Context& ctx, platform::sqlite::DB& db, int64_t vault,
                                                 const std::string& bits, int64_t limit) {
  const int64_t k = std::min(limit, kMaxCoarseCandidates);
  const int64_t window = std::min(kMaxCoarseCandidates, k + std::max<int64_t>(16, k / 4));
  QUORL_ASSIGN_OR_RETURN(auto rows, db.QueryContext(ctx, Statement("coarse"), {Blob{bits}, vault, window}));
  QUORL_ASSIGN_OR_RETURN(auto near, ReadNear(rows));
  if (static_cast<int64_t>(near.size()) < window || near[static_cast<size_t>(k) - 1].distance < near.back().distance) {
    return FirstIds(near, k);
  }
  const double kth = near[static_cast<size_t>(k) - 1].distance;
  QUORL_ASSIGN_OR_RETURN(auto within, db.QueryContext(ctx, Statement("coarse_within"),
                                                      {Blob{bits}, vault, kMaxCoarseCandidates, kth}));
  QUORL_ASSIGN_OR_RETURN(near, ReadNear(within));
  if (static_cast<int64_t>(near.size()) < kMaxCoarseCandidates) return FirstIds(near, k);
  return NearestWithPrefix(ctx, db, vault, bits, k, "");
}

// Whether the coarse index was filled from a recipe other than recipe; a
// failure to tell reads as no.
bool HasOtherCoarseRecipe(const base::Context& ctx, platform::sqlite::DB& db, std::string_view recipe) {
  std::string filled_by;
  if (!db.QueryRowContext(ctx, Statement("coarse_recipe")).Scan(filled_by)) return false;
  return !filled_by.empty() && filled_by != recipe;
}

}  // namespace

base::Result<std::vector<ChunkID>> Search::FindCoarseCandidates(const base::Context& ctx, const VaultID& vault,
                                                                const domain::source::CoarseQuery& query) {
  std::vector<ChunkID> candidates;
  if (query.Vector.empty() || query.Limit < 1) return candidates;
  QUORL_ASSIGN_OR_RETURN(auto row, vault::FindRow(ctx, db_, vault));
  if (!row) return candidates;
  auto found = [&]() -> base::Result<std::vector<int64_t>> {
    QUORL_ASSIGN_OR_RETURN(base::Context quiet, sqlwrite::Uninterrupted(ctx));
    const std::string bits = QueryBits(query.Vector);
    if (coarse_) {
      std::optional<std::pair<std::string, std::string>> prefix;
      if (!query.PathPrefix.empty()) prefix.emplace(base::ToNFC(query.PathPrefix), base::ToNFD(query.PathPrefix));
      const int64_t limit = prefix ? query.Limit : std::min(query.Limit, kMaxCoarseCandidates);
      // Whatever the memory cannot answer, the statements below answer, or
      // tell why not.
      auto near = coarse_->Nearest(quiet, *row, bits, limit, prefix);
      if (near && *near) return std::move(**near);
    }
    if (query.PathPrefix.empty()) return NearestByBits(quiet, db_, *row, bits, query.Limit);
    return NearestWithPrefix(quiet, db_, *row, bits, query.Limit, query.PathPrefix);
  }();
  if (!found) {
    if (HasOtherCoarseRecipe(ctx, db_, query.Recipe)) {
      return base::Fail(base::Errorf("%w: %w", port::search::ErrVectorsOfOtherRecipe(), found.error()));
    }
    return base::Fail(found.error());
  }
  candidates.reserve(found->size());
  for (int64_t id : *found) candidates.emplace_back(std::to_string(id));
  return candidates;
}

base::Result<std::vector<StoredVector>> Search::ListStoredVectors(const base::Context& ctx,
                                                                  const domain::source::StoredVectorQuery& query) {
  if (query.Chunks.empty()) return std::vector<StoredVector>();
  std::vector<int64_t> ids;
  ids.reserve(query.Chunks.size());
  for (const ChunkID& id : query.Chunks) {
    QUORL_ASSIGN_OR_RETURN(int64_t row, Row(id));
    ids.push_back(row);
  }
  QUORL_ASSIGN_OR_RETURN(auto rows, db_.QueryContext(ctx, Statement("rerank"),
                                                     {base::JsonArray(ids), query.Recipe,
                                                      internal::JsonKinds(query.Kinds)}));
  return ScanStoredVectors(rows);
}

base::Result<std::vector<StoredVector>> Search::ListDocumentVectors(
    const base::Context& ctx, const VaultID& vault, const domain::searchquery::DocumentVectorQuery& query) {
  if (query.Paths.empty() || query.Limit < 1) return std::vector<StoredVector>();
  QUORL_ASSIGN_OR_RETURN(auto row, vault::FindRow(ctx, db_, vault));
  if (!row) return std::vector<StoredVector>();
  int64_t after = 0;
  if (!query.After.empty()) {
    QUORL_ASSIGN_OR_RETURN(after, Row(query.After));
  }
  QUORL_ASSIGN_OR_RETURN(auto rows, db_.QueryContext(ctx, Statement("document_vectors"),
                                                     {*row, base::JsonArray(query.Paths), query.Recipe, after,
                                                      query.Limit}));
  return ScanStoredVectors(rows);
}

base::Result<std::vector<domain::searchquery::PathVector>> Search::ListKindVectors(
    const base::Context& ctx, const VaultID& vault, const domain::searchquery::KindVectorQuery& query) {
  std::vector<domain::searchquery::PathVector> out;
  if (query.Kind.empty() || query.Limit < 1) return out;
  QUORL_ASSIGN_OR_RETURN(auto row, vault::FindRow(ctx, db_, vault));
  if (!row) return out;
  QUORL_ASSIGN_OR_RETURN(auto rows, db_.QueryContext(ctx, Statement("kind_vectors"),
                                                     {*row, query.Kind.str(), query.Recipe, query.Limit}));
  QUORL_RETURN_IF_ERROR(ForEach(rows, [&]() -> base::Result<void> {
    auto& v = out.emplace_back();
    int64_t id = 0;
    Blob bytes;
    QUORL_RETURN_IF_ERROR(rows.Scan(v.Path, id, bytes));
    const auto* data = reinterpret_cast<const int8_t*>(bytes.bytes.data());
    v.Chunk = ChunkID(std::to_string(id));
    v.Vector.assign(data, data + bytes.bytes.size());
    return base::Ok();
  }));
  return out;
}

namespace {

// The listing's statement: the same rows whichever it is, read the
// shortest way. Named paths are looked up one by one; named kinds read
// the sources of those kinds alone, one kind in the order the listing
// wants.
std::string_view DocumentsStatement(const domain::searchquery::DocumentQuery& query) {
  if (query.IsWithinPaths) return Statement("documents_at_paths");
  if (query.SourceKinds.size() == 1) return Statement("documents_of_kind");
  if (!query.SourceKinds.empty()) return Statement("documents_of_kinds");
  return Statement("documents");
}

// The count of what DocumentsStatement lists, from the sources' index
// alone.
std::string_view CountStatement(const domain::searchquery::DocumentQuery& query) {
  if (query.IsWithinPaths) return Statement("count_documents_at_paths");
  if (!query.SourceKinds.empty()) return Statement("count_documents_of_kinds");
  return Statement("count_documents");
}

// The arguments the listing and count statements share (?1 to ?10), for the
// vault (its row for a count, its identity for a listing); limit: the rows
// to read at most (-1 for all).
base::Result<std::vector<platform::sqlite::Value>> DocumentsArgs(platform::sqlite::Value vault,
                                                                 const domain::searchquery::DocumentQuery& query,
                                                                 int64_t limit) {
  auto prefixes = FormatPrefixes(query.PathPrefixes);
  if (!prefixes) return base::Fail(base::Errorf("encode the path prefixes: %w", prefixes.error()));
  // The least and the bound of the paths under any form of any prefix: a
  // path that starts with one lies in [prefix, PrefixBound(prefix)). A
  // blob sorts above every text.
  std::string least;
  platform::sqlite::Value bound = Blob{std::string(1, '\xFF')};
  if (!query.PathPrefixes.empty()) {
    std::optional<std::string> low;
    std::optional<std::string> high;
    bool unbounded = false;
    for (const std::string& p : query.PathPrefixes) {
      for (std::string form : {base::ToNFC(p), base::ToNFD(p)}) {
        const platform::sqlite::Value above = PrefixBound(form);
        if (above.kind() == platform::sqlite::Value::Kind::kText) {
          if (!high || above.text() > *high) high = above.text();
        } else {
          unbounded = true;
        }
        if (!low || form < *low) low = std::move(form);
      }
    }
    least = *low;
    if (!unbounded) bound = *high;
  }
  // A page after a path starts the range there; the path itself, which
  // the range still holds, is the caller's to drop.
  if (query.After > least) least = query.After;
  // Named paths are looked up in the order they are given: sorted in byte
  // order (as SQLite compares) and without repeats, they list by path. They
  // mostly come so already.
  std::string named = "[]";
  if (query.IsWithinPaths) {
    const std::vector<std::string>& given = query.Paths;
    const bool ordered =
        std::is_sorted(given.begin(), given.end()) && std::adjacent_find(given.begin(), given.end()) == given.end();
    std::vector<std::string> sorted;
    if (!ordered) {
      sorted = given;
      std::sort(sorted.begin(), sorted.end());
      sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    }
    named = base::JsonArray(ordered ? given : sorted);
  }
  return std::vector<platform::sqlite::Value>{std::move(vault),
                                              prefixes->first,
                                              prefixes->second,
                                              internal::JsonKinds(query.SourceKinds),
                                              query.Recipe,
                                              limit,
                                              query.IsWithinPaths,
                                              std::move(named),
                                              std::move(least),
                                              std::move(bound)};
}

// The most rows of a listing made room for before they are read.
constexpr int64_t kReservedRows = 128;

// What a limit asks of the statement: one more row than the limit tells
// the caller the list was cut, and a page after a path reads that path
// too.
int64_t RowsToRead(const domain::searchquery::DocumentQuery& query) {
  if (query.Limit <= 0) return -1;
  return query.Limit + 1 + (query.After.empty() ? 0 : 1);
}

}  // namespace

base::Result<int64_t> Search::CountDocuments(const base::Context& ctx, const VaultID& vault,
                                             const domain::searchquery::DocumentQuery& query) {
  const int64_t limit = query.Limit > 0 ? query.Limit + 1 : -1;
  const bool kinds_alone =
      !query.IsWithinPaths && !query.SourceKinds.empty() && query.PathPrefixes.empty() && query.After.empty();
  // Kinds alone are counted in the memory of the sources when it is of the
  // file: the statement below reads every source of the kinds.
  if (kinds_alone) {
    QUORL_ASSIGN_OR_RETURN(std::optional<int64_t> counted, CountKindsInMemory(ctx, vault, query.SourceKinds, limit));
    if (counted) return *counted;
  }
  QUORL_ASSIGN_OR_RETURN(auto row, vault::FindRow(ctx, db_, vault));
  if (!row) return int64_t{0};
  // Kinds alone need no test of each source's path: the count reads the
  // index of sources by kind and nothing else.
  if (kinds_alone) {
    QUORL_ASSIGN_OR_RETURN(auto count, db_.QueryRowContext(ctx, Statement("count_kinds"),
                                                           {*row, internal::JsonKinds(query.SourceKinds), limit})
                                           .Get<int64_t>());
    return count.value_or(0);
  }
  // The count leaves out the path a page comes after itself.
  QUORL_ASSIGN_OR_RETURN(auto args, DocumentsArgs(*row, query, limit));
  args.emplace_back(query.After);
  QUORL_ASSIGN_OR_RETURN(auto count, db_.QueryRowContext(ctx, CountStatement(query), args).Get<int64_t>());
  return count.value_or(0);
}

base::Result<std::vector<Document>> Search::ListDocuments(const base::Context& ctx, const VaultID& vault,
                                                          const domain::searchquery::DocumentQuery& query) {
  std::vector<Document> documents;
  // The statement finds the vault's row itself (none: no rows).
  QUORL_ASSIGN_OR_RETURN(auto args, DocumentsArgs(vault.view(), query, RowsToRead(query)));
  args.emplace_back(query.IsCounted);
  QUORL_ASSIGN_OR_RETURN(auto rows, db_.QueryContext(ctx, DocumentsStatement(query), args));
  // A small page's rows are known before they come: they are not moved as
  // it fills.
  if (const int64_t at_most = RowsToRead(query); at_most > 0 && at_most <= kReservedRows) {
    documents.reserve(static_cast<size_t>(at_most));
  } else if (query.IsWithinPaths && query.Paths.size() <= static_cast<size_t>(kReservedRows)) {
    documents.reserve(query.Paths.size());  // no more rows than paths
  }
  QUORL_RETURN_IF_ERROR(ForEach(rows, [&]() -> base::Result<void> {
    Document d;
    std::string kind;
    int64_t modified = 0;
    QUORL_RETURN_IF_ERROR(rows.Scan(d.Path, kind, d.Title, d.NoteType, modified, d.Size, d.ChunkCount));
    if (d.Path == query.After) return base::Ok();  // the end of the previous page
    d.SourceKind = shared::note::domain::SourceKind(std::move(kind));
    d.ModifiedAt = TimeOf(modified);
    documents.push_back(std::move(d));
    return base::Ok();
  }));
  if (query.Limit > 0 && static_cast<int64_t>(documents.size()) > query.Limit + 1) {
    documents.resize(static_cast<size_t>(query.Limit + 1));
  }
  return documents;
}

}  // namespace quorl::core::kernel::adapter::index::chunk
