// The heap bytes a piece of code holds at its peak, counted by this
// program's own operator new and delete, which a test binary gets by
// linking this library. Counting is off until a PeakMemory is made.
#pragma once

#include <cstdint>

namespace quorl::shared::note::markdown::testing {

// Counts from its making: Peak() is the most the program held at once since
// then, above what it held then. One at a time.
class PeakMemory {
 public:
  PeakMemory();
  ~PeakMemory();
  PeakMemory(const PeakMemory&) = delete;
  PeakMemory& operator=(const PeakMemory&) = delete;

  int64_t Peak() const;
  // What is held now, above what was held at the start.
  int64_t Held() const;
};

}  // namespace quorl::shared::note::markdown::testing
