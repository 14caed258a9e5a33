// How far the index of the shown vault has got: the host's counts, the
// files by kind, the speed at which vectors are made and when the counts
// last changed, with the performance limits the host configured.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/host/search.h"
#include "plugin/sdk/performance/performance.h"
#include "tools-index-stats/backend/report/report.h"

namespace quorl::plugins::tools_index_stats::backend::usecase::indexstats {

struct Result {
  int64_t Vectors = 0;
  int64_t Chunks = 0;
  int64_t Waiting = 0;
  int64_t Sources = 0;
  std::vector<report::KindCount> Kinds;
  std::string Model;
  std::string Recipe;
  int64_t Dimensions = 0;
  std::string Profile;
  int Threads = 1;
  std::optional<double> Speed;
  std::string ChangedAt;  // RFC 3339 in UTC, whole seconds; empty when none
  int64_t DatabaseBytes = 0;
  int64_t VectorBytes = 0;
};

class Stats {
 public:
  // Neither is owned; both outlive the use case.
  Stats(const plugin::sdk::host::SearchIndex& index, base::Clock& clock);

  void Configure(const std::map<std::string, std::string>& values);
  base::Result<Result> Get(const base::Context& ctx);

 private:
  plugin::sdk::performance::Limits GetLimits();

  const plugin::sdk::host::SearchIndex& index_;
  base::Clock& clock_;
  report::Meter meter_;
  std::mutex mu_;
  plugin::sdk::performance::Limits limits_;
};

}  // namespace quorl::plugins::tools_index_stats::backend::usecase::indexstats
