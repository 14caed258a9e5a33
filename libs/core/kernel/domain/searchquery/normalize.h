// Turning the parser's raw tree into the query that evaluation runs.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"

namespace quorl::core::kernel::domain::searchquery {

// Fails with a ParseError at 1:1 when the text has more than max_bytes bytes.
base::Result<void> CheckQueryText(std::string_view text, int max_bytes);

// Negation pushed to the leaves, groups of one operator flattened, every
// distinct condition, set and call collected once, dates read in zone, limits
// enforced and stages converted. Fails with one ParseError holding every
// problem, in the order found.
base::Result<Query> Normalize(const RawNode& raw, const Limits& limits, const Zone& zone);

// The texts of the positive conditions, in order, joined by a line feed.
std::string GetDefaultRerankQuery(const Query& query);

}  // namespace quorl::core::kernel::domain::searchquery
