// The problems a search told of, kept for the test to read.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "core/kernel/port/search/search_problems.h"

namespace quorl::core::kernel::usecase::search::testing {

// Any thread may report; Errors and Cleared read what came so far.
class RecordedProblems final : public port::search::SearchProblems, public port::search::FloorProblems {
 public:
  void ReportWordsAlone(const base::Error& why) const override { Keep(why); }
  void ClearWordsAlone() const override { ++cleared_; }
  void ReportFloorError(const base::Error& why) const override { Keep(why); }

  // The words-alone and floor errors in the order they came.
  std::vector<base::Error> Errors() const {
    std::lock_guard lock(mu_);
    return errors_;
  }
  // How often the sources answered again.
  int Cleared() const { return cleared_.load(); }

 private:
  void Keep(const base::Error& why) const {
    std::lock_guard lock(mu_);
    errors_.push_back(why);
  }

  mutable std::mutex mu_;
  mutable std::vector<base::Error> errors_;
  mutable std::atomic<int> cleared_{0};
};

}  // namespace quorl::core::kernel::usecase::search::testing
