// A compaction failure kept for the test to read.
#pragma once

#include "core/kernel/port/indexing/compaction.h"

namespace quorl::core::kernel::port::indexing::testing {

// One thread at a time.
class RecordedCompaction final : public CompactionProblems {
 public:
  void ReportCompactionFailure(const base::Error& why) const override { reported = why; }

  mutable base::Error reported;  // the last failure; none until one came
};

}  // namespace quorl::core::kernel::port::indexing::testing
