// The current catalog of query functions, asked for by every query.
#pragma once

#include <memory>

#include "core/kernel/domain/searchquery/records.h"

namespace quorl::core::kernel::port::search {

class QueryCatalog {
 public:
  virtual ~QueryCatalog() = default;
  // Shared: it seldom changes, and the queries that run at once read the
  // same one. Null: the built-in catalog.
  virtual std::shared_ptr<const domain::searchquery::Catalog> CurrentCatalog() const = 0;
};

}  // namespace quorl::core::kernel::port::search
