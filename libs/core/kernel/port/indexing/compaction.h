// Where a failed compaction of the index file goes: it never fails the
// reading that asked for it.
#pragma once

#include "base/error.h"

namespace quorl::core::kernel::port::indexing {

class CompactionProblems {
 public:
  virtual ~CompactionProblems() = default;
  virtual void ReportCompactionFailure(const base::Error& why) const = 0;
};

}  // namespace quorl::core::kernel::port::indexing
