// The candidate passages of a positive words condition, by the index's
// full-text search with a growing limit, and the query problem an invalid
// expression becomes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/port/search/word_queries.h"
#include "core/kernel/usecase/searchquery/documents.h"
#include "core/kernel/usecase/searchquery/places.h"

namespace quorl::core::kernel::usecase::searchquery {

// The query problem "words takes an FTS5 expression, and this one is not
// valid" at the condition's leaf when err wraps ErrInvalidWordsQuery;
// otherwise err as it is.
base::Error GetWordsError(const sq::Evaluation& req, int condition, const base::Error& err);

// One per evaluation; the evaluation, the place cache and the warnings must
// outlive it.
class WordSearch {
 public:
  WordSearch(port::search::DocumentQueries& index, PlaceCache& places, const sq::Evaluation& req,
             std::vector<std::string>& warnings)
      : index_(index), places_(places), req_(req), warnings_(warnings) {}

  // The candidate chunks of the condition, best first, at most
  // CandidatesPerCondition; documents are its scope's when known. Without
  // counted, the documents carry no ChunkCount: the search under the
  // scope's prefixes runs first, and the chunks are counted only when it
  // stops short, where the counts decide between its answer and the search
  // of the documents alone (both answer the same otherwise).
  base::Result<std::vector<ChunkID>> FindWords(const base::Context& ctx, int condition,
                                               const std::vector<sq::Document>& documents, bool known,
                                               bool counted = true);
  // FindWords of a scope listed only when the search under its prefixes
  // stops short, the one case where its documents decide (list lists them
  // without counts).
  base::Result<std::vector<ChunkID>> FindWordsInScope(const base::Context& ctx, int condition,
                                                      const std::function<base::Result<ScopeDocuments>()>& list);
  // The scores of the chunks each condition's answer holds.
  const FoundWordScores& Scores() const { return scores_; }

 private:
  struct Found {
    int condition = 0;
    std::vector<ChunkID> chunks;
    std::unordered_map<ChunkID, double> scores;  // of the chunks
    std::string stopped;  // the warning of a search stopped short
  };
  base::Result<Found> Search(const base::Context& ctx, int condition, sq::WordQuery query);
  // The condition's search with no scope on it; ScopedQuery adds the scope's
  // prefixes and kinds.
  sq::WordQuery PlainQuery(int condition) const;
  sq::WordQuery ScopedQuery(int condition) const;
  // The chunks found, the warning of a search stopped short kept.
  std::vector<ChunkID> Answer(Found found);
  base::Result<int64_t> CountChunks(const base::Context& ctx, const std::vector<sq::Document>& documents);

  port::search::DocumentQueries& index_;
  PlaceCache& places_;
  const sq::Evaluation& req_;
  std::vector<std::string>& warnings_;
  FoundWordScores scores_;
};

}  // namespace quorl::core::kernel::usecase::searchquery
