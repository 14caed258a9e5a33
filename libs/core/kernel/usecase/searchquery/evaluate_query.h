// The evaluator of the query language: one normalised query run on the index
// of one vault, from candidate passages of every positive condition through
// scores, the query tree, fusion and merging to ranked results, with the
// documents the document conditions select on their own; and the documents
// of results completed for display.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/domain/searchsource/searchsource.h"
#include "core/kernel/port/search/chunk_places.h"
#include "core/kernel/port/search/content_types.h"
#include "core/kernel/port/search/link_readers.h"
#include "core/kernel/port/search/note_contents.h"
#include "core/kernel/port/search/search_functions.h"
#include "core/kernel/port/search/vector_queries.h"
#include "core/kernel/port/search/word_matching.h"
#include "core/kernel/port/search/query_road.h"
#include "core/kernel/port/search/word_queries.h"
#include "core/kernel/port/text/text.h"
#include "core/kernel/port/vaultport/vaultport.h"

namespace quorl::core::kernel::usecase::searchquery {

namespace sq = domain::searchquery;

// The similarity floor of a vault under a vector recipe.
using FloorReader =
    std::function<double(const base::Context&, const shared::note::domain::Vault&, std::string_view recipe)>;

// What evaluation reads. links, functions, texts and source may be null;
// every other port is required.
struct EvaluationPorts {
  std::shared_ptr<port::search::DocumentQueries> documents;  // also the word queries
  std::shared_ptr<port::search::VectorQueries> vectors;
  std::shared_ptr<port::search::ChunkPlaces> places;
  std::shared_ptr<port::search::NoteContents> contents;
  std::shared_ptr<port::search::LinkReaders> links;
  std::shared_ptr<port::search::SearchFunctions> functions;
  std::shared_ptr<port::search::WordMatching> matcher;
  std::shared_ptr<port::vaultport::VaultReaders> readers;
  std::shared_ptr<port::text::Readers> texts;
  std::shared_ptr<domain::searchsource::Source> source;
  FloorReader floors;
  std::shared_ptr<const port::search::ContentTypes> content_types;
};

// "the query uses meaning, and the installation has no embedding model".
inline constexpr std::string_view kNoEmbeddingModel =
    "the query uses meaning, and the installation has no embedding model";

// Built once; keeps nothing between queries, so one value serves concurrent
// queries as far as its ports allow.
class EvaluateQuery final : public port::search::QueryEvaluator {
 public:
  explicit EvaluateQuery(EvaluationPorts ports) : ports_(std::move(ports)) {}

  // The results before stages and before the result limit. Each result's
  // document holds what the evaluation needed, not necessarily its title,
  // time and size (FillDocuments completes them). Any failure answers the
  // error and nothing partial. first > 0: the caller keeps only the first
  // that many results and runs no stage on them, so fewer may come back;
  // those that do are the same, in the same order.
  base::Result<sq::SearchResults> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                          const sq::Query& query, const sq::Zone& zone, const sq::Limits& limits,
                                          const std::string& generation, int64_t first = 0) const override;

  // Completes the titles, times and sizes of the results' documents in
  // place, and the excerpts of whole notes the evaluation left to read; a
  // path the index no longer lists gets its file name as title, a zero time
  // and size 0.
  base::Result<void> FillDocuments(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                   std::vector<sq::SearchResult>& results) const override;

 private:
  // The excerpts of the whole notes whose texts the evaluation left to
  // read.
  base::Result<void> ReadPendingTexts(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                      std::vector<sq::SearchResult>& results) const;

  EvaluationPorts ports_;
};

}  // namespace quorl::core::kernel::usecase::searchquery
