/*
 * Answers questions about vector similarity in two stages: a coarse search names candidates, then
 * their stored vectors are read and scored exactly. FindNearest and GetBestSimilarity share both
 * stages through Candidates and RankCandidates, and differ in the number of candidates, the floor
 * and what they return. SampleSimilarities goes another way: it reads one sample of chunk vectors
 * and scores every query against it. In all three a stored vector of another width than the query
 * fails the call instead of being skipped.
 */
#include "core/kernel/usecase/search/nearest.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "base/format.h"
#include "core/kernel/domain/vector/vector.h"
#include "core/kernel/port/search/errors.h"

namespace quorl::core::kernel::usecase::search {

namespace {

using domain::searchsource::Match;
using shared::note::domain::ChunkID;
using shared::note::domain::SourceKind;

// A candidate and its exact similarity.
struct Ranked {
  ChunkID chunk;
  double similarity = 0;
};

// The candidates' exact similarities at or above the floor (none: every
// one), most similar first, equal ones in coarse order.
base::Result<std::vector<Ranked>> RankCandidates(const base::Context& ctx, port::search::NearestQueries& index,
                                                 const std::vector<float>& vector, std::optional<double> floor,
                                                 std::string_view recipe, const std::vector<SourceKind>& kinds,
                                                 const std::vector<ChunkID>& candidates) {
  std::vector<Ranked> ranked;
  if (candidates.empty()) return ranked;
  QUORL_ASSIGN_OR_RETURN(auto stored, index.ListStoredVectors(ctx, domain::source::StoredVectorQuery{
                                                                         .Recipe = std::string(recipe),
                                                                         .Kinds = kinds,
                                                                         .Chunks = candidates}));
  // The coarse rank of each chunk, keyed by its id as text. try_emplace keeps the first rank if an
  // id comes twice.
  std::unordered_map<std::string, size_t> position;
  for (size_t i = 0; i < candidates.size(); ++i) position.try_emplace(candidates[i].str(), i);
  std::vector<std::pair<size_t, Ranked>> scored;
  for (const auto& s : stored) {
    // The widths must agree before the two vectors are compared. One odd vector fails the whole
    // ranking, even if its chunk would have ended below the floor.
    if (s.Vector.size() != vector.size()) {
      return base::Fail(base::Errorf("chunk %s holds %d dimensions where the query has %d", s.Chunk.str(),
                                     s.Vector.size(), vector.size()));
    }
    const double similarity = domain::vector::SimilarityBytes(vector, s.Vector);
    // Without a floor even negative similarities stay in. A similarity equal to the floor is kept.
    if (floor && similarity < *floor) continue;
    auto at = position.find(s.Chunk.str());
    // A chunk that is not among the candidates gets the rank after the last one, so it loses ties
    // to all of them.
    scored.push_back({at == position.end() ? candidates.size() : at->second, Ranked{s.Chunk, similarity}});
  }
  // std::sort does not keep equal elements in place and the stored vectors may come in another
  // order than the candidates, so the coarse rank has to settle ties.
  std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (a.second.similarity != b.second.similarity) return a.second.similarity > b.second.similarity;
    return a.first < b.first;
  });
  ranked.reserve(scored.size());
  for (auto& [_, r] : scored) ranked.push_back(std::move(r));
  return ranked;
}

// The coarse candidates; none, and no error, when the index keeps the
// vectors of another recipe.
base::Result<std::vector<ChunkID>> Candidates(const base::Context& ctx, port::search::NearestQueries& index,
                                              const shared::note::domain::VaultID& vault,
                                              domain::source::CoarseQuery query) {
  auto got = index.FindCoarseCandidates(ctx, vault, query);
  if (!got) {
    // The error is found through its wrapping, so an index may add context to it. Other errors go
    // on to the caller.
    if (base::Is(got.error(), port::search::ErrVectorsOfOtherRecipe())) return std::vector<ChunkID>{};
    return base::Fail(got.error());
  }
  return got;
}

}  // namespace

QUORL_DEFINE_ERROR(ErrCallLimits, kInvalidArgument, "the call exceeds the limits of one call")

QUORL_DEFINE_ERROR(ErrVectorMismatch, kInvalidArgument, "a query vector does not match the vectors of the index")

base::Result<std::vector<Match>> FindNearest::Execute(const base::Context& ctx,
                                                      const shared::note::domain::VaultID& vault,
                                                      const domain::source::NearestQuery& query) const {
  // Checked before the empty vector, so a limit of 0 fails even when there is nothing to search
  // for.
  if (query.Limit <= 0) {
    return base::Fail(base::Errorf("a search by meaning needs a positive limit, got %d", query.Limit));
  }
  std::vector<Match> matches;
  if (query.Vector.empty()) return matches;
  // The coarse order only approximates the exact one, and the floor and the kinds are applied
  // after it, so more candidates are fetched than wanted: a limit of 5 asks for 40. If many drop
  // out, fewer than Limit matches come back.
  QUORL_ASSIGN_OR_RETURN(auto candidates, Candidates(ctx, *index_, vault,
                                                     domain::source::CoarseQuery{.Recipe = query.Recipe,
                                                                                 .Vector = query.Vector,
                                                                                 .PathPrefix = query.PathPrefix,
                                                                                 .Limit = 8 * query.Limit}));
  QUORL_ASSIGN_OR_RETURN(auto ranked, RankCandidates(ctx, *index_, query.Vector, query.Floor, query.Recipe,
                                                     query.Kinds, candidates));
  for (auto& r : ranked) {
    // The list is sorted by now, so stopping here keeps the best ones.
    if (static_cast<int64_t>(matches.size()) >= query.Limit) break;
    matches.push_back(Match{.ChunkID = std::move(r.chunk), .Score = r.similarity});
  }
  return matches;
}

base::Result<double> GetBestSimilarity::Execute(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                                std::string_view recipe, const std::vector<float>& vector) const {
  if (vector.empty()) return 0.0;
  QUORL_ASSIGN_OR_RETURN(auto candidates,
                         Candidates(ctx, *index_, vault,
                                    domain::source::CoarseQuery{.Recipe = std::string(recipe), .Vector = vector, .Limit = 8}));
  // No floor and no kinds are given, so the best may be negative. A result of 0.0 can therefore
  // mean either no match at all or a true similarity of 0.
  QUORL_ASSIGN_OR_RETURN(auto ranked, RankCandidates(ctx, *index_, vector, std::nullopt, recipe, {}, candidates));
  return ranked.empty() ? 0.0 : ranked.front().similarity;
}

base::Result<SampleRows> SampleSimilarities(const base::Context& ctx, port::hostsearch::Samples& samples,
                                            const shared::note::domain::Vault& vault, std::string_view recipe,
                                            const std::vector<domain::searchpolicy::SimilarityQuery>& queries) {
  if (queries.size() > kMaxSampleQueries) {
    return base::Fail(base::Errorf("%w: %d queries, at most %d", ErrCallLimits(), queries.size(), kMaxSampleQueries));
  }
  // Read once and shared by all queries, so their rows rest on the same chunks.
  QUORL_ASSIGN_OR_RETURN(auto sample, samples.ListSmallChunkVectors(ctx, vault, recipe, kSampleSize));
  SampleRows out;
  out.Sampled = static_cast<int64_t>(sample.size());
  std::set<int64_t> sources;
  for (const auto& s : sample) sources.insert(s.Source);
  out.Sources = static_cast<int64_t>(sources.size());
  out.Rows.reserve(queries.size());
  for (size_t q = 0; q < queries.size(); ++q) {
    // A cancel is noticed between queries, not within a row.
    if (ctx.Done()) return base::Fail(ctx.Err());
    const auto& query = queries[q];
    std::vector<double> row;
    // A query without a vector still adds its empty row below, which keeps Rows[q] in step with
    // queries[q].
    if (!query.Vector.empty()) {
      row.reserve(sample.size());
      for (const auto& s : sample) {
        // Skipped chunks leave no gap, so a row can be shorter than Sampled and its positions need
        // not match those of the sample. The skip also comes before the width check.
        if (!query.Path.empty() && s.Path == query.Path) continue;
        if (s.Vector.size() != query.Vector.size()) {
          // The index in the message counts from 0. The rows finished so far are dropped with the
          // failure.
          return base::Fail(base::Errorf("query %d: %w", q,
                                         base::Errorf("%w: a passage holds %d dimensions where the query has %d",
                                                      ErrVectorMismatch(), s.Vector.size(), query.Vector.size())));
        }
        row.push_back(domain::vector::SimilarityBytes(query.Vector, s.Vector));
      }
    }
    out.Rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace quorl::core::kernel::usecase::search
