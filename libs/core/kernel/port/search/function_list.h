// The query functions the plugins declare now, as a window's search catalog
// adds them to the built-in ones. The plugin host implements it.
#pragma once

#include <vector>

#include "core/kernel/domain/searchquery/records.h"

namespace quorl::core::kernel::port::search {

class SearchFunctionList {
 public:
  virtual ~SearchFunctionList() = default;
  virtual std::vector<domain::searchquery::Function> ListSearchFunctions() const = 0;
};

}  // namespace quorl::core::kernel::port::search
