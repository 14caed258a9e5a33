// What the vault scans need of the index after they changed it.
#pragma once

#include "base/context.h"
#include "base/result.h"

namespace quorl::core::kernel::port::vault {

class IndexMaintenance {
 public:
  virtual ~IndexMaintenance() = default;
  // Upkeep after a full scan that indexed or removed at least one file.
  virtual base::Result<void> ReportChanges(const base::Context& ctx) = 0;
};

}  // namespace quorl::core::kernel::port::vault
