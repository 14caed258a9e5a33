// The stages a query may end in, run in the written order: rerank (a model
// service scores the best passages against a question), top (keeps the first
// results) and sortBy (orders by a document attribute). Every rerank score is
// stored in the index under a hash of the recipe (service, version, options,
// passage size) and a hash of the input, so the same question about the same
// passage under the same recipe is never sent twice.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/domain/modelcall/priority.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/port/search/operation_results.h"
#include "core/kernel/port/search/query_road.h"
#include "core/kernel/port/search/rerank_rows.h"
#include "core/kernel/port/text/text.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "core/kernel/usecase/modelcall/calls.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::searchquery {

namespace sq = domain::searchquery;

// The model operation of reranking, and the scope of its setting.
inline constexpr std::string_view kRerankOperation = "llm.rerank";
inline constexpr std::string_view kRerankScope = "app";
// Passages sent in one call.
inline constexpr size_t kRerankBatch = 32;

// "no reranking service is set; add one under Settings, System, Reranking"
const base::Error& ErrNoRerankService();
// "not available": a row whose connection cannot be resolved.
const base::Error& ErrRerankRowNotAvailable();
// What "the service answered %d scores for %d passages" wraps.
const base::Error& ErrRerankScoreCount();

// Lower-case hex SHA-256 of the compact JSON array ["llm.rerank",
// fingerprint, version, [[key, value], ...] by key, max_bytes].
std::string GetRerankRecipeHash(std::string_view fingerprint, std::string_view plugin_version,
                                const std::map<std::string, std::string>& options, int64_t max_bytes);
// Lower-case hex SHA-256 of the compact JSON array [query, instruction, text].
std::string GetRerankInputHash(std::string_view query, std::string_view instruction, std::string_view text);

// A score as stored: the 8 big-endian bytes of its binary64 bits.
std::string EncodeStoredScore(double score);
// A stored score; none unless 8 bytes of a finite number.
std::optional<double> DecodeStoredScore(std::string_view bytes);

// The longest prefix of at most max_bytes bytes that ends before a
// character start.
std::string_view CutAtCharacter(std::string_view text, int64_t max_bytes);

struct RerankerDeps {
  modelcall::ModelCalls* calls = nullptr;
  const port::search::RerankRows* rows = nullptr;
  std::function<base::Result<domain::connection::Resolved>(const std::string& id)> resolve;
  port::search::OperationResults* results = nullptr;
  base::Clock* clock = nullptr;
  sq::StageLimits limits;
};

// Scores passage texts through the rows of the reranking setting, reusing
// stored scores and storing new ones.
class Reranker {
 public:
  explicit Reranker(RerankerDeps deps) : deps_(std::move(deps)) {}

  struct Scored {
    std::vector<double> Scores;  // one per text, in order
    sq::RerankReport Report;     // of the row that answered
  };
  // Rows are tried in order until one scores every text. Errors:
  // ErrNoRerankService without rows, a RerankError with one failure per row
  // (connection name and reason only), the context's error, or the rows'
  // own failure.
  base::Result<Scored> Score(const base::Context& ctx, const sq::RerankStage& stage,
                             const std::vector<std::string>& texts, domain::modelcall::Priority priority) const;

  const sq::StageLimits& Limits() const { return deps_.limits; }

 private:
  base::Result<Scored> ScoreWith(const base::Context& ctx, const domain::modelcall::Row& row,
                                 const sq::RerankStage& stage, const std::vector<std::string>& texts,
                                 domain::modelcall::Priority priority) const;
  base::Result<std::vector<double>> CallBatch(const base::Context& ctx, const domain::modelcall::Row& row,
                                              const sq::RerankStage& stage, const std::vector<std::string>& texts,
                                              domain::modelcall::Priority priority) const;

  RerankerDeps deps_;
};

// The text of every unit, in unit order: a whole document is its title, "\n"
// and its prose (or the result's excerpt when the file was not read), a chunk
// its byte range of the file's text; each cut to max_bytes at a character
// start. Files are read once per path and text version. texts may be null.
base::Result<std::vector<std::string>> ReadUnitTexts(const base::Context& ctx,
                                                     const std::vector<sq::RerankUnit>& units,
                                                     const std::vector<sq::SearchResult>& results,
                                                     const port::vaultport::VaultReaders& readers,
                                                     const port::text::Readers* texts,
                                                     const shared::note::domain::Vault& vault, int64_t max_bytes);

class ApplyStages final : public port::search::QueryStages {
 public:
  // texts may be null.
  ApplyStages(Reranker reranker, const port::vaultport::VaultReaders& readers, const port::text::Readers* texts)
      : reranker_(std::move(reranker)), readers_(readers), texts_(texts) {}

  // Runs the query's stages in order on results. A failing stage ends with
  // its error; results are then not to be used.
  base::Result<void> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                             const sq::Query& query, sq::SearchResults& results, const sq::Request& request) const override;

 private:
  base::Result<void> Rerank(const base::Context& ctx, const shared::note::domain::Vault& vault,
                            const sq::RerankStage& stage, sq::SearchResults& results,
                            const sq::Request& request) const;

  Reranker reranker_;
  const port::vaultport::VaultReaders& readers_;
  const port::text::Readers* texts_;
};

}  // namespace quorl::core::kernel::usecase::searchquery
