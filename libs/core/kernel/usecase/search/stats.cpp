/*
 * Answers a request for index statistics by joining the model's description with counts and sizes
 * taken from a short-lived cache. Execute derives the recipe and calls Get, which holds one lock
 * while it refreshes whatever is stale.
 */
#include "core/kernel/usecase/search/stats.h"

#include "base/format.h"

namespace quorl::core::kernel::usecase::search {

base::Result<domain::searchpolicy::IndexStats> Stats::Execute(const base::Context& ctx,
                                                              const shared::note::domain::Vault& vault,
                                                              const domain::searchsource::Description& description) {
  const std::string recipe = description.Recipe();
  auto got = Get(ctx, vault.ID, recipe);
  // Wraps the cause with %w, naming the vault.
  if (!got) return base::Fail(base::Errorf("read the index statistics of %s: %w", vault.ID.str(), got.error()));
  const auto& [counts, sizes] = *got;
  domain::searchpolicy::IndexStats out{.Recipe = recipe,
                                       .Model = description.Name,
                                       .Dimensions = description.Width,
                                       .Chunks = counts.Chunks,
                                       .Vectors = counts.Vectors,
                                       .Sources = counts.Sources,
                                       .DatabaseBytes = sizes.Database,
                                       .VectorBytes = sizes.Vectors};
  for (const auto& e : counts.Extensions) {
    out.Extensions.push_back({.Extension = e.Extension, .Sources = e.Sources, .Chunks = e.Chunks});
  }
  return out;
}

base::Result<std::pair<port::indexing::Counts, port::indexing::Sizes>> Stats::Get(
    const base::Context& ctx, const shared::note::domain::VaultID& vault, const std::string& recipe) {
  std::lock_guard lock(mu_);
  // Read once before any query, so both ages use the same instant and query time counts towards an
  // entry's age.
  const base::Time now = clock_.Now();
  port::indexing::Counts counts;
  const auto key = std::make_pair(vault.str(), recipe);
  auto kept = counts_.find(key);
  // An entry exactly one second old is already stale.
  if (kept != counts_.end() && now.Sub(kept->second.at) < kCountsFor) {
    counts = kept->second.counts;
  } else {
    QUORL_ASSIGN_OR_RETURN(counts, source_.GetIndexCounts(ctx, vault, recipe));
    counts_[key] = KeptCounts{now, counts};
  }
  if (!has_sizes_ || now.Sub(sizes_at_) >= kSizesFor) {
    // On failure this returns before the time is set, so the next call asks for sizes again, while
    // counts just stored remain usable.
    QUORL_ASSIGN_OR_RETURN(sizes_, source_.GetIndexSizes(ctx));
    sizes_at_ = now;
    has_sizes_ = true;
  }
  return std::make_pair(std::move(counts), sizes_);
}

}  // namespace quorl::core::kernel::usecase::search
