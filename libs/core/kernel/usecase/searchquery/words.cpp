/*
 * Finds the candidate chunks of a words condition by asking the index for larger and larger
 * batches until enough of them lie in the condition's scope. FindWords and FindWordsInScope choose
 * between a search under the scope's prefixes and kinds and one of the scope's documents by path,
 * and Search runs either. A non-empty stopped in its result is what can send them on to count
 * chunks and search again. Answer then records the scores and any warning of the one result that
 * is kept.
 */
#include "core/kernel/usecase/searchquery/words.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "core/kernel/domain/searchquery/problems.h"
#include "core/kernel/port/search/errors.h"

namespace quorl::core::kernel::usecase::searchquery {

namespace {

// Walks depth first to the first chunk-level leaf with this condition index; a leaf of another
// level is passed over even when its index is the same.
std::optional<sq::Position> FindConditionLeaf(const sq::Node& node, int condition) {
  if (node.Operator == sq::Operator::kLeaf) {
    if (node.Leaf.IsChunkLevel() && node.Leaf.ConditionIndex == condition) return node.Leaf.Position;
    return std::nullopt;
  }
  for (const sq::Node& child : node.Children) {
    if (auto found = FindConditionLeaf(child, condition)) return found;
  }
  return std::nullopt;
}

}  // namespace

base::Error GetWordsError(const sq::Evaluation& req, int condition, const base::Error& err) {
  if (!base::Is(err, port::search::ErrInvalidWordsQuery())) return err;
  // A condition without such a leaf is reported at position 1, 1.
  const sq::Position at = FindConditionLeaf(req.Query.Root, condition).value_or(sq::Position{1, 1});
  return sq::NewParseError({sq::Problem{at, {}, "words takes an FTS5 expression, and this one is not valid", ""}});
}

// Takes the query by value because its Limit grows from round to round. Each round searches afresh
// and rebuilds kept, so no partial answer carries over.
base::Result<WordSearch::Found> WordSearch::Search(const base::Context& ctx, int condition, sq::WordQuery query) {
  const sq::Scope& scope = req_.Scopes.at(static_cast<size_t>(condition));
  const int64_t wanted = req_.Limits.CandidatesPerCondition;
  const int64_t most = req_.Limits.MaxCoarseCandidates;
  Found out;
  out.condition = condition;
  std::vector<ChunkID>& kept = out.chunks;
  // The scores of the chunks kept, once the answer is settled. The chunks
  // kept are some of those found, in their order.
  auto scored = [&out](const std::vector<sq::WordMatch>& matches) {
    out.scores.clear();
    // One index is enough as both lists share an order: found a, b, c with a, c kept scores a,
    // skips b, then scores c.
    size_t next = 0;
    for (const sq::WordMatch& m : matches) {
      if (next < out.chunks.size() && m.Chunk == out.chunks[next]) {
        out.scores.try_emplace(m.Chunk, m.Score);
        ++next;
      }
    }
  };
  while (true) {
    auto found = index_.FindWords(ctx, req_.Vault.ID, query);
    if (!found) return base::Fail(GetWordsError(req_, condition, found.error()));
    places_.TakePlaces(*found);
    std::vector<ChunkID> ids;
    ids.reserve(found->size());
    for (const auto& match : *found) ids.push_back(match.Chunk);
    if (IsEverything(scope.Predicate)) {
      kept = std::move(ids);
      scored(*found);
      return out;
    }
    QUORL_ASSIGN_OR_RETURN(std::vector<bool> in_scope, places_.FilterScope(ctx, ids, scope));
    kept.clear();
    for (size_t i = 0; i < ids.size(); ++i) {
      if (in_scope[i]) kept.push_back(std::move(ids[i]));
    }
    // Done when enough are kept, or when the index gave fewer than asked and so has no more. With
    // 50 wanted, a Limit of 100 and 70 found, 20 in scope are the whole answer.
    if (static_cast<int64_t>(kept.size()) >= wanted || static_cast<int64_t>(found->size()) < query.Limit) {
      // The max keeps a negative wanted from becoming a huge size in the cast.
      if (static_cast<int64_t>(kept.size()) > wanted) kept.resize(static_cast<size_t>(std::max<int64_t>(wanted, 0)));
      scored(*found);
      return out;
    }
    if (query.Limit >= most) {
      out.stopped = base::Sprintf("the search by words stopped at %d best passages and found %d of the %d asked for",
                                  query.Limit, static_cast<int64_t>(kept.size()), wanted);
      scored(*found);
      return out;
    }
    // From 100 with a cap of 500 the limits run 100, 200, 400, 500, so the last round uses the cap
    // itself.
    query.Limit = std::min(most, 2 * query.Limit);
  }
}

// Both callers return early on an empty document list, so Paths holds at least one path here.
base::Result<int64_t> WordSearch::CountChunks(const base::Context& ctx, const std::vector<sq::Document>& documents) {
  sq::DocumentQuery query;
  for (const auto& d : documents) query.Paths.push_back(d.Path);
  query.IsWithinPaths = true;
  query.Recipe = req_.Recipe;
  QUORL_ASSIGN_OR_RETURN(auto listed, index_.ListDocuments(ctx, req_.Vault.ID, query));
  int64_t chunks = 0;
  for (const auto& d : listed) chunks += d.ChunkCount;
  return chunks;
}

base::Result<std::vector<ChunkID>> WordSearch::FindWords(const base::Context& ctx, int condition,
                                                         const std::vector<sq::Document>& documents, bool known,
                                                         bool counted) {
  const sq::WordQuery query = ScopedQuery(condition);
  sq::WordQuery by_paths = PlainQuery(condition);
  for (const auto& d : documents) by_paths.Paths.push_back(d.Path);
  // With no paths, by_paths would equal the plain query, which has no scope at all, so this case
  // must return before any search.
  if (known && documents.empty()) {
    // No document holds a chunk: counted or not, there is nothing to find.
    scores_[condition].clear();
    return std::vector<ChunkID>{};
  }
  if (known && counted) {
    int64_t chunks = 0;
    for (const auto& d : documents) chunks += d.ChunkCount;
    if (chunks <= req_.Limits.ExactScanChunks) {
      QUORL_ASSIGN_OR_RETURN(Found found, Search(ctx, condition, by_paths));
      return Answer(std::move(found));
    }
  }
  QUORL_ASSIGN_OR_RETURN(Found found, Search(ctx, condition, query));
  // The answer stands if it is complete, if the documents are unknown, or if their counts already
  // ruled out the search by paths above.
  if (!known || counted || found.stopped.empty()) return Answer(std::move(found));
  // Stopped short: the documents' chunks decide, as when they were counted.
  QUORL_ASSIGN_OR_RETURN(int64_t chunks, CountChunks(ctx, documents));
  if (chunks > req_.Limits.ExactScanChunks) return Answer(std::move(found));
  // The first search's warning is dropped with its result, since only Answer passes one on; the
  // exact search may still bring its own.
  QUORL_ASSIGN_OR_RETURN(Found exact, Search(ctx, condition, by_paths));
  return Answer(std::move(exact));
}

base::Result<std::vector<ChunkID>> WordSearch::FindWordsInScope(
    const base::Context& ctx, int condition, const std::function<base::Result<ScopeDocuments>()>& list) {
  QUORL_ASSIGN_OR_RETURN(Found found, Search(ctx, condition, ScopedQuery(condition)));
  if (found.stopped.empty()) return Answer(std::move(found));
  QUORL_ASSIGN_OR_RETURN(ScopeDocuments documents, list());
  if (!documents.IsKnown) return Answer(std::move(found));
  if (documents.Documents.empty()) {
    scores_[condition].clear();
    return std::vector<ChunkID>{};
  }
  QUORL_ASSIGN_OR_RETURN(int64_t chunks, CountChunks(ctx, documents.Documents));
  if (chunks > req_.Limits.ExactScanChunks) return Answer(std::move(found));
  sq::WordQuery by_paths = PlainQuery(condition);
  for (const auto& d : documents.Documents) by_paths.Paths.push_back(d.Path);
  QUORL_ASSIGN_OR_RETURN(Found exact, Search(ctx, condition, by_paths));
  return Answer(std::move(exact));
}

sq::WordQuery WordSearch::PlainQuery(int condition) const {
  sq::WordQuery query;
  query.Expression = req_.Query.Conditions.at(static_cast<size_t>(condition)).Text;
  query.Limit = req_.Limits.CandidatesPerCondition;
  return query;
}

sq::WordQuery WordSearch::ScopedQuery(int condition) const {
  sq::WordQuery query = PlainQuery(condition);
  const sq::Scope& scope = req_.Scopes.at(static_cast<size_t>(condition));
  query.PathPrefixes = scope.PathPrefixes;
  query.SourceKinds = scope.SourceKinds;
  return query;
}

// Replaces the condition's earlier scores, so Scores reflects its latest answer.
std::vector<ChunkID> WordSearch::Answer(Found found) {
  if (!found.stopped.empty()) warnings_.push_back(std::move(found.stopped));
  scores_[found.condition] = std::move(found.scores);
  return std::move(found.chunks);
}

}  // namespace quorl::core::kernel::usecase::searchquery
