// How a window learns that a write reached the disk but not the index.
#pragma once

#include "base/error.h"

namespace quorl::core::kernel::port::vault {

class IndexFollow {
 public:
  virtual ~IndexFollow() = default;
  // True when err (null: none) means the vault was written and the index
  // not updated; the window shows it until a later write clears it.
  virtual bool IsIndexOutdated(const base::Error& err) = 0;
};

}  // namespace quorl::core::kernel::port::vault
