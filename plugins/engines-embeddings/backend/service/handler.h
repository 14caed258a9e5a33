// The engine's search-source service: the host sends chunk texts to embed,
// query texts, and meaning searches, which are answered by embedding the
// query here and asking the host's index for the nearest chunks. The engine
// keeps no vectors of its own beyond the cache of recent query vectors.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "engines-embeddings/backend/domain/querycache/querycache.h"
#include "engines-embeddings/backend/usecase/ports/ports.h"
#include "engines-embeddings/backend/usecase/serving/server.h"
#include "plugin/sdk/searchsource/searchsource.h"

namespace quorl::plugins::engines_embeddings::backend::service {

// The records of the search-source service are the SDK's.
using plugin::sdk::searchsource::Description;
using plugin::sdk::searchsource::Match;
using plugin::sdk::searchsource::Place;
using plugin::sdk::searchsource::Query;
using plugin::sdk::searchsource::Text;

inline constexpr const char* kHealthKey = "source";

// "Cannot …": the first character upper-cased, cut to 119 characters and
// "…" beyond 120.
std::string GetHealthText(const std::string& text);

// Keeps the host's health notice of the source in step with the outcomes:
// raised on a precondition failure, withdrawn after a success, and sent
// only when its text changes.
class Reporter {
 public:
  Reporter(ports::OpenHealth open, ports::ReportFault report) : open_(std::move(open)), report_(std::move(report)) {}
  void Set(const std::string& text);

 private:
  ports::OpenHealth open_;
  ports::ReportFault report_;
  std::mutex mu_;  // held for a whole report, so reports arrive in order
  std::string reported_;
};

// An error answered with the given code; its text is the cause's.
base::Error WithCode(base::ErrorCode code, base::Error err);
// Failed precondition for a precondition failure, unavailable for a model
// whose files cannot be had, internal for the rest.
base::Error GetRPCError(const base::Error& err);

class Handler final : public plugin::sdk::searchsource::Handler {
 public:
  Handler(usecase::serving::Server& model, ports::OpenPlace places, Reporter& health,
          domain::querycache::Cache& queries)
      : model_(model), places_(std::move(places)), health_(health), queries_(queries) {}

  base::Result<Description> Describe(const base::Context& ctx) override;
  base::Result<std::vector<ports::Vector>> EmbedQueries(const base::Context& ctx,
                                                        const std::vector<std::string>& queries) override;
  base::Result<std::vector<ports::Vector>> IndexTexts(const base::Context& ctx, const Place& place,
                                                      const std::vector<Text>& texts) override;
  base::Result<std::vector<Match>> SearchChunks(const base::Context& ctx, const Place& place,
                                                const Query& query) override;

 private:
  base::Result<ports::Vectors> Embed(const base::Context& ctx, ports::Role role, const std::vector<std::string>& texts);
  base::Result<ports::Vector> GetQueryVector(const base::Context& ctx, const std::string& recipe,
                                             const std::string& text);
  void ObserveSource(const base::Error& err);

  usecase::serving::Server& model_;
  ports::OpenPlace places_;
  Reporter& health_;
  domain::querycache::Cache& queries_;
};

// Prints "text: error" on standard error: faults that have no caller.
void ReportToConsole(const std::string& text, const base::Error& err);

}  // namespace quorl::plugins::engines_embeddings::backend::service
