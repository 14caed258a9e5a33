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
  // Around a scan that fills an empty index: writes may then be laid out
  // for speed rather than for the readers in between, as ReportChanges
  // tidies up after. An index without such a mode loads as it always does.
  virtual base::Result<void> StartBulkLoad(const base::Context& /*ctx*/) { return base::Ok(); }
  virtual base::Result<void> EndBulkLoad(const base::Context& /*ctx*/) { return base::Ok(); }
  // Once a scan has ended, whatever it ended with: what the index kept for
  // speed while it ran (page caches, spare connections) is handed back, so
  // a quiet program holds no more than its next work needs.
  virtual void ReleaseMemory(const base::Context& /*ctx*/) {}
};

}  // namespace quorl::core::kernel::port::vault
