#include "core/kernel/usecase/searchquery/words.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "core/kernel/domain/searchquery/problems.h"
#include "core/kernel/port/search/errors.h"

namespace quorl::core::kernel::usecase::searchquery {

namespace {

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
  const sq::Position at = FindConditionLeaf(req.Query.Root, condition).value_or(sq::Position{1, 1});
  return sq::NewParseError({sq::Problem{at, {}, "words takes an FTS5 expression, and this one is not valid", ""}});
}

base::Result<std::vector<ChunkID>> WordSearch::FindWords(const base::Context& ctx, int condition,
                                                         const std::vector<sq::Document>& documents, bool known) {
  const auto index = static_cast<size_t>(condition);
  const sq::Scope& scope = req_.Scopes.at(index);
  const int64_t wanted = req_.Limits.CandidatesPerCondition;
  const int64_t most = req_.Limits.MaxCoarseCandidates;

  sq::WordQuery query;
  query.Expression = req_.Query.Conditions.at(index).Text;
  query.Limit = wanted;
  int64_t chunks = 0;
  for (const auto& d : documents) chunks += d.ChunkCount;
  if (known && chunks <= req_.Limits.ExactScanChunks) {
    if (documents.empty()) return std::vector<ChunkID>{};
    for (const auto& d : documents) query.Paths.push_back(d.Path);
  } else {
    query.PathPrefixes = scope.PathPrefixes;
    query.SourceKinds = scope.SourceKinds;
  }

  std::vector<ChunkID> kept;
  while (true) {
    auto found = index_.FindWords(ctx, req_.Vault.ID, query);
    if (!found) return base::Fail(GetWordsError(req_, condition, found.error()));
    std::vector<ChunkID> ids;
    ids.reserve(found->size());
    for (const auto& match : *found) ids.push_back(match.Chunk);
    if (IsEverything(scope.Predicate)) return ids;
    QUORL_ASSIGN_OR_RETURN(auto in_scope, places_.FilterScope(ctx, ids, scope));
    kept.clear();
    for (const ChunkID& id : ids) {
      if (in_scope[id]) kept.push_back(id);
    }
    if (static_cast<int64_t>(kept.size()) >= wanted || static_cast<int64_t>(found->size()) < query.Limit) break;
    if (query.Limit >= most) {
      warnings_.push_back(
          base::Sprintf("the search by words stopped at %d best passages and found %d of the %d asked for",
                        query.Limit, static_cast<int64_t>(kept.size()), wanted));
      return kept;
    }
    query.Limit = std::min(most, 2 * query.Limit);
  }
  if (static_cast<int64_t>(kept.size()) > wanted) kept.resize(static_cast<size_t>(std::max<int64_t>(wanted, 0)));
  return kept;
}

}  // namespace quorl::core::kernel::usecase::searchquery
