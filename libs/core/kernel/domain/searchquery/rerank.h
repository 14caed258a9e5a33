// Which passages a rerank stage sends, and how the scores that come back
// reorder the results.
#pragma once

#include <span>
#include <vector>

#include "core/kernel/domain/searchquery/records.h"

namespace quorl::core::kernel::domain::searchquery {

// The units of the first `window` distinct documents, in result order, chunks
// by start; cut to `most` once at least that many are collected.
std::vector<RerankUnit> SelectRerankUnits(int window, int most, const std::vector<SearchResult>& results);

// Each result of the window documents takes the best score of its units as
// score and rerank score; the others are dropped; ordered by score.
SearchResults ApplyRerank(int window, std::span<const RerankUnit> units, std::span<const double> scores,
                          const SearchResults& results);

}  // namespace quorl::core::kernel::domain::searchquery
