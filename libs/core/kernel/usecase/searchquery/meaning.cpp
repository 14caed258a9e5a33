#include "core/kernel/usecase/searchquery/meaning.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/format.h"
#include "core/kernel/domain/vector/vector.h"

namespace quorl::core::kernel::usecase::searchquery {

bool IsChunkBefore(const ChunkID& a, const ChunkID& b) {
  if (a.str().size() != b.str().size()) return a.str().size() < b.str().size();
  return a.str() < b.str();
}

std::vector<ChunkID> GetBest(std::vector<SimilarChunk> chunks, int64_t n) {
  std::stable_sort(chunks.begin(), chunks.end(), [](const SimilarChunk& a, const SimilarChunk& b) {
    const bool a_nan = std::isnan(a.Similarity);
    const bool b_nan = std::isnan(b.Similarity);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.Similarity != b.Similarity) return a.Similarity > b.Similarity;
    return IsChunkBefore(a.ID, b.ID);
  });
  std::vector<ChunkID> out;
  for (size_t i = 0; i < chunks.size() && static_cast<int64_t>(i) < n; ++i) out.push_back(std::move(chunks[i].ID));
  return out;
}

std::optional<double> GetBestSimilarity(const std::vector<float>& query,
                                        const std::vector<const std::vector<int8_t>*>& vectors) {
  std::optional<double> best;
  for (const auto* v : vectors) {
    if (v == nullptr || v->size() != query.size()) continue;
    const double s = domain::vector::SimilarityBytes(query, *v);
    if (!best || s > *best) best = s;
  }
  return best;
}

base::Result<QueryVectors> MeaningSearch::Embed(const base::Context& ctx) {
  std::vector<std::string> texts;
  std::vector<int> indexes;
  for (size_t i = 0; i < req_.Query.Conditions.size(); ++i) {
    if (!req_.Query.Conditions[i].IsMeaning) continue;
    texts.push_back(req_.Query.Conditions[i].Text);
    indexes.push_back(static_cast<int>(i));
  }
  if (texts.empty()) return QueryVectors{};
  if (source_ == nullptr) {
    return base::Fail(base::NewError("the query uses meaning, and the installation has no embedding model"));
  }
  auto vectors = source_->EmbedQueries(ctx, texts);
  if (!vectors) return base::Fail(base::Errorf("embed the meaning conditions: %w", vectors.error()));
  if (vectors->size() != texts.size()) {
    return base::Fail(base::Errorf("the model returned %d vectors for %d texts", static_cast<int64_t>(vectors->size()),
                                   static_cast<int64_t>(texts.size())));
  }
  QueryVectors out;
  for (size_t i = 0; i < indexes.size(); ++i) out[indexes[i]] = std::move((*vectors)[i]);
  return out;
}

void MeaningSearch::KeepSimilar(const std::vector<float>& vector, const ChunkID& chunk,
                                std::span<const int8_t> stored, Kept& kept) const {
  // A stored vector of another width is passed over in silence here (a
  // query cannot rank it), while the nearest-chunks search of the plain
  // search fails on one.
  if (stored.size() != vector.size()) return;
  const double similarity = domain::vector::SimilarityBytes(vector, stored);
  if (similarity < req_.Floor) {
    kept.reached_floor = true;
    return;
  }
  kept.chunks.push_back(SimilarChunk{chunk, similarity});
}

void MeaningSearch::KeepSimilar(const std::vector<float>& vector,
                                const std::vector<domain::source::StoredVector>& stored, Kept& kept) const {
  for (const auto& v : stored) KeepSimilar(vector, v.Chunk, v.Vector, kept);
}

base::Result<std::optional<MeaningSearch::Scan>> MeaningSearch::ScanKindVectors(const base::Context& ctx,
                                                                              const std::vector<float>& vector,
                                                                              const sq::SourceKind& kind,
                                                                              const PathTest& keep, int64_t most) {
  if (most < 0) return std::optional<Scan>();
  QUORL_ASSIGN_OR_RETURN(auto stored, vectors_.ListKindVectors(ctx, req_.Vault.ID,
                                                               sq::KindVectorQuery{.Kind = kind,
                                                                                   .Recipe = req_.Recipe,
                                                                                   .Limit = 2 * most + 1}));
  if (static_cast<int64_t>(stored.size()) > 2 * most) return std::optional<Scan>();
  Kept kept;
  int64_t read = 0;
  // The rows come a source at a time: each path is tested once a run.
  const std::string* last = nullptr;
  bool kept_last = false;
  for (const sq::PathVector& v : stored) {
    if (last == nullptr || *last != v.Path) {
      last = &v.Path;
      kept_last = keep(v.Path);
    }
    if (!kept_last) continue;
    // As many as a scan by paths reads: more tells the same.
    if (++read > most) return std::optional<Scan>(Scan());
    KeepSimilar(vector, v.Chunk, v.Vector, kept);
  }
  return std::optional<Scan>(Scan(std::move(kept.chunks)));
}

base::Result<std::optional<std::vector<ChunkID>>> MeaningSearch::FindMeaningOfKind(const base::Context& ctx,
                                                                                   int condition,
                                                                                   const std::vector<float>& vector,
                                                                                   const KindScope& scope,
                                                                                   const PathTest& keep) {
  using Found = std::optional<std::vector<ChunkID>>;
  // A scope past the document limit is searched as one never listed.
  if (!scope.IsKnown) {
    QUORL_ASSIGN_OR_RETURN(auto found, FindMeaning(ctx, condition, vector, false, {}));
    return Found(std::move(found));
  }
  QUORL_ASSIGN_OR_RETURN(auto scanned, ScanKindVectors(ctx, vector, scope.Kind, keep, req_.Limits.ExactScanChunks));
  if (!scanned) return Found();
  if (*scanned) return Found(GetBest(std::move(**scanned), req_.Limits.CandidatesPerCondition));
  QUORL_ASSIGN_OR_RETURN(auto found, SearchCoarse(ctx, req_.Scopes.at(static_cast<size_t>(condition)), vector));
  return Found(GetBest(std::move(found), req_.Limits.CandidatesPerCondition));
}

base::Result<std::optional<std::vector<SimilarChunk>>> MeaningSearch::ScanVectors(
    const base::Context& ctx, const std::vector<float>& vector, const std::vector<sq::Document>& documents,
    int64_t most) {
  Kept kept;
  int64_t read = 0;
  // The paths go in batches: each page is asked of all the paths it pages
  // through, so one long list would be looked up whole for every page. The
  // best are chosen by similarity and id, whatever the order they come in.
  for (size_t begin = 0; begin < documents.size(); begin += kScanPaths) {
    sq::DocumentVectorQuery query;
    for (size_t i = begin; i < std::min(documents.size(), begin + kScanPaths); ++i) {
      query.Paths.push_back(documents[i].Path);
    }
    query.Recipe = req_.Recipe;
    // One row past the page tells whether another follows, so that a
    // batch that fills its page exactly is not asked again for nothing;
    // that row comes first on the next page.
    query.Limit = kScanPage + 1;
    while (true) {
      QUORL_ASSIGN_OR_RETURN(auto page, vectors_.ListDocumentVectors(ctx, req_.Vault.ID, query));
      const bool more = static_cast<int64_t>(page.size()) > kScanPage;
      if (more) page.resize(static_cast<size_t>(kScanPage));
      read += static_cast<int64_t>(page.size());
      if (read > most) return std::nullopt;
      KeepSimilar(vector, page, kept);
      if (!more) break;
      query.After = page.back().Chunk;
      if (ctx.Done()) return base::Fail(ctx.Err());
    }
  }
  return std::optional<std::vector<SimilarChunk>>(std::move(kept.chunks));
}

base::Result<MeaningSearch::Kept> MeaningSearch::RankCoarse(const base::Context& ctx, const sq::Scope& scope,
                                                            const std::vector<float>& vector,
                                                            const std::vector<ChunkID>& candidates) {
  Kept kept;
  if (candidates.empty()) return kept;
  // The kinds filter what the coarse pass found; they never widen it.
  QUORL_ASSIGN_OR_RETURN(auto stored,
                         vectors_.ListStoredVectors(ctx, domain::source::StoredVectorQuery{
                                                             .Recipe = req_.Recipe,
                                                             .Kinds = scope.SourceKinds,
                                                             .Chunks = candidates}));
  KeepSimilar(vector, stored, kept);
  if (IsEverything(scope.Predicate) || kept.chunks.empty()) return kept;
  std::vector<ChunkID> ids;
  ids.reserve(kept.chunks.size());
  for (const auto& c : kept.chunks) ids.push_back(c.ID);
  QUORL_ASSIGN_OR_RETURN(std::vector<bool> in_scope, places_.FilterScope(ctx, ids, scope));
  size_t at = 0;
  for (size_t i = 0; i < kept.chunks.size(); ++i) {
    if (!in_scope[i]) continue;
    if (at != i) kept.chunks[at] = std::move(kept.chunks[i]);
    ++at;
  }
  kept.chunks.erase(kept.chunks.begin() + static_cast<std::ptrdiff_t>(at), kept.chunks.end());
  return kept;
}

base::Result<std::vector<SimilarChunk>> MeaningSearch::SearchCoarse(const base::Context& ctx, const sq::Scope& scope,
                                                                    const std::vector<float>& vector) {
  const int64_t wanted = req_.Limits.CandidatesPerCondition;
  const int64_t most = req_.Limits.MaxCoarseCandidates;
  int64_t k = std::min<int64_t>(most, wanted * req_.Limits.CoarseOversample);
  domain::source::CoarseQuery query;
  query.Recipe = req_.Recipe;
  query.Vector = vector;
  // One prefix is pushed down to the index; other scopes are checked after
  // rescoring.
  if (scope.PathPrefixes.size() == 1) query.PathPrefix = scope.PathPrefixes.front();
  while (true) {
    query.Limit = k;
    QUORL_ASSIGN_OR_RETURN(auto candidates, vectors_.FindCoarseCandidates(ctx, req_.Vault.ID, query));
    QUORL_ASSIGN_OR_RETURN(Kept kept, RankCoarse(ctx, scope, vector, candidates));
    // The coarse order is nearest first, so once a candidate falls below the
    // floor a larger k only adds farther chunks.
    if (static_cast<int64_t>(kept.chunks.size()) >= wanted || static_cast<int64_t>(candidates.size()) < k ||
        kept.reached_floor) {
      return std::move(kept.chunks);
    }
    if (k >= most) {
      warnings_.push_back(
          base::Sprintf("the search by meaning stopped at %d nearest passages and found %d of the %d asked for", k,
                        static_cast<int64_t>(kept.chunks.size()), wanted));
      return std::move(kept.chunks);
    }
    k = std::min(most, 2 * k);
  }
}

base::Result<std::vector<ChunkID>> MeaningSearch::FindMeaning(const base::Context& ctx, int condition,
                                                              const std::vector<float>& vector, bool known,
                                                              const std::vector<sq::Document>& documents,
                                                              const KindListing& listing) {
  const sq::Scope& scope = req_.Scopes.at(static_cast<size_t>(condition));
  int64_t chunks = 0;
  for (const auto& d : documents) chunks += d.ChunkCount;
  if (known && chunks <= req_.Limits.ExactScanChunks) {
    if (documents.empty()) return std::vector<ChunkID>{};
    // The scan reads just the vectors the documents' counts sum (each small
    // chunk's under the recipe), so documents listed without counts are
    // scanned until more than ExactScanChunks come: exact where counted
    // they would have been, coarse after at most that many where not.
    // The kind's vectors are read whole only when the documents are most
    // of its sources, so that what is read beside theirs stays within
    // theirs.
    std::optional<Scan> by_kind;
    if (!listing.Kind.empty() && listing.Listed <= 2 * static_cast<int64_t>(documents.size())) {
      std::unordered_set<std::string_view> paths;
      paths.reserve(documents.size());
      for (const sq::Document& d : documents) paths.insert(d.Path);
      QUORL_ASSIGN_OR_RETURN(by_kind, ScanKindVectors(ctx, vector, listing.Kind,
                                                      [&](const std::string& path) { return paths.contains(path); },
                                                      req_.Limits.ExactScanChunks));
    }
    Scan scanned;
    if (by_kind) {
      scanned = std::move(*by_kind);
    } else {
      QUORL_ASSIGN_OR_RETURN(scanned, ScanVectors(ctx, vector, documents, req_.Limits.ExactScanChunks));
    }
    if (scanned) return GetBest(std::move(*scanned), req_.Limits.CandidatesPerCondition);
  }
  QUORL_ASSIGN_OR_RETURN(auto found, SearchCoarse(ctx, scope, vector));
  return GetBest(std::move(found), req_.Limits.CandidatesPerCondition);
}

}  // namespace quorl::core::kernel::usecase::searchquery
