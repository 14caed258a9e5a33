// The query language's parser as search sees it: a query text and the
// current function catalog in, the raw query tree out.
#pragma once

#include <string_view>

#include "base/result.h"
#include "core/kernel/domain/searchquery/records.h"

namespace quorl::core::kernel::port::search {

class QueryParser {
 public:
  virtual ~QueryParser() = default;
  // The raw tree with its stages, or a ParseError with the problems found.
  virtual base::Result<domain::searchquery::RawNode> ParseQuery(std::string_view text,
                                                                const domain::searchquery::Catalog& catalog) const = 0;
};

}  // namespace quorl::core::kernel::port::search
