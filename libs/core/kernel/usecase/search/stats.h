// Index statistics for plugins: counts of a vault under the model's vector
// recipe, cached for a second, and the sizes of the whole index, cached for
// thirty seconds, so that a view polling often does not query each time.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "base/time.h"
#include "core/kernel/domain/searchpolicy/records.h"
#include "core/kernel/domain/searchsource/searchsource.h"
#include "core/kernel/port/indexing/index_stats.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::search {

inline constexpr std::chrono::seconds kCountsFor{1};
inline constexpr std::chrono::seconds kSizesFor{30};

class Stats {
 public:
  // Borrows both from its owner.
  Stats(port::indexing::IndexStats& source, const base::Clock& clock) : source_(source), clock_(clock) {}

  base::Result<domain::searchpolicy::IndexStats> Execute(const base::Context& ctx,
                                                         const shared::note::domain::Vault& vault,
                                                         const domain::searchsource::Description& description);
  // The counts and sizes, from the cache while fresh; failures are not kept.
  // Callers wait for one another, so a stale cache is read once.
  base::Result<std::pair<port::indexing::Counts, port::indexing::Sizes>> Get(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, const std::string& recipe);

 private:
  struct KeptCounts {
    base::Time at;
    port::indexing::Counts counts;
  };

  port::indexing::IndexStats& source_;
  const base::Clock& clock_;
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, KeptCounts> counts_;
  port::indexing::Sizes sizes_;
  base::Time sizes_at_;
  bool has_sizes_ = false;
};

}  // namespace quorl::core::kernel::usecase::search
