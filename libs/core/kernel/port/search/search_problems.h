// Where the search use cases tell of problems that never fail a call: a
// meaning source that failed (the search answers by words and names alone),
// its clearing once the sources answer again, and a stored floor that could
// not be read (the hint or the default holds).
#pragma once

#include "base/error.h"

namespace quorl::core::kernel::port::search {

class SearchProblems {
 public:
  virtual ~SearchProblems() = default;
  virtual void ReportWordsAlone(const base::Error& why) const = 0;
  virtual void ClearWordsAlone() const = 0;
};

class FloorProblems {
 public:
  virtual ~FloorProblems() = default;
  virtual void ReportFloorError(const base::Error& why) const = 0;
};

}  // namespace quorl::core::kernel::port::search
