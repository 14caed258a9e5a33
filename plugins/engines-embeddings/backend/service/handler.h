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
#include "engines-embeddings/backend/ports/ports.h"
#include "engines-embeddings/backend/usecase/serving/server.h"

namespace quorl::plugins::engines_embeddings::backend::service {

// The records of the search-source service, field for field as the host
// exchanges them.
struct Description {
  std::string Name;
  std::string Recipe;
  int32_t Width = 0;
  int32_t ChunkTokens = 0;
  int32_t MinTextLength = 0;
  int32_t Concurrency = 0;
  double FloorHint = 0;
  friend bool operator==(const Description&, const Description&) = default;
};
struct Place {
  std::string VaultID;
  std::string Recipe;
};
struct Text {
  std::string ChunkID;
  std::string Path;
  std::string VersionID;
  std::string Text;
};
struct Query {
  std::string Text;
  int64_t Limit = 0;
  std::vector<std::string> Kinds;
  std::string PathPrefix;
  double Floor = 0;
};
struct Match {
  std::string ChunkID;
  double Score = 0;
  friend bool operator==(const Match&, const Match&) = default;
};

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
// Failed precondition for a precondition failure, internal for the rest.
base::Error GetRPCError(const base::Error& err);

class Handler {
 public:
  Handler(usecase::serving::Server& model, ports::OpenPlace places, Reporter& health,
          domain::querycache::Cache& queries)
      : model_(model), places_(std::move(places)), health_(health), queries_(queries) {}

  base::Result<Description> Describe(const base::Context& ctx);
  base::Result<std::vector<ports::Vector>> EmbedQueries(const base::Context& ctx,
                                                        const std::vector<std::string>& queries);
  base::Result<std::vector<ports::Vector>> IndexTexts(const base::Context& ctx, const Place& place,
                                                      const std::vector<Text>& texts);
  base::Result<std::vector<Match>> SearchChunks(const base::Context& ctx, const Place& place, const Query& query);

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
