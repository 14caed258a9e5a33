/*
 * Builds one statistics answer per Get call from the host's counts, a meter that compares
 * successive counts over time, and the current performance limits. Configure may run at the same
 * time as Get, so the limits are replaced and copied under mu_.
 */
#include "tools-index-stats/backend/usecase/indexstats/indexstats.h"

namespace quorl::plugins::tools_index_stats::backend::usecase::indexstats {

namespace performance = plugin::sdk::performance;

Stats::Stats(const plugin::sdk::host::SearchIndex& index, base::Clock& clock)
    : index_(index), clock_(clock), limits_(performance::Read()) {}

// Reads the settings before taking the lock, then replaces the limits as a whole, so nothing of an
// earlier configuration remains.
void Stats::Configure(const std::map<std::string, std::string>& values) {
  auto limits = performance::Read(values);
  std::lock_guard lock(mu_);
  limits_ = std::move(limits);
}

performance::Limits Stats::GetLimits() {
  std::lock_guard lock(mu_);
  return limits_;
}

base::Result<Result> Stats::Get(const base::Context& ctx) {
  // The host call runs outside both locks; overlapping calls may feed the
  // meter in either order.
  QUORL_ASSIGN_OR_RETURN(plugin::sdk::host::IndexStats stats, index_.GetIndexStats(ctx));
  // Reached only when the host call succeeded, so a failure never feeds the meter.
  report::Reading reading = meter_.Observe(
      clock_.Now(), {.Vectors = stats.VectorCount, .Chunks = stats.ChunkCount, .Sources = stats.SourceCount});
  performance::Limits limits = GetLimits();
  Result out;
  out.Vectors = stats.VectorCount;
  out.Chunks = stats.ChunkCount;
  // Clamped at zero: 100 chunks with 30 vectors leave 70 waiting, while 120 vectors give -20 and
  // so 0.
  out.Waiting = stats.ChunkCount - stats.VectorCount < 1 ? 0 : stats.ChunkCount - stats.VectorCount;
  out.Sources = stats.SourceCount;
  out.Kinds = report::GroupByKind(stats.Extensions);
  out.Model = stats.Model;
  out.Recipe = stats.Recipe;
  out.Dimensions = stats.Dimensions;
  out.Profile = limits.Profile;
  out.Threads = limits.Threads;
  if (reading.HasSpeed) out.Speed = reading.Speed;
  if (reading.HasChanged) {
    // Whole seconds, rounded down, so the text carries no fraction.
    out.ChangedAt = base::Time::FromUnixSeconds(reading.ChangedAt.UnixSeconds()).ToRFC3339();
  }
  out.DatabaseBytes = stats.DatabaseBytes;
  out.VectorBytes = stats.VectorBytes;
  return out;
}

}  // namespace quorl::plugins::tools_index_stats::backend::usecase::indexstats
