// A host log that keeps the entries it was handed for the test to read.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "core/kernel/port/plugincalls/plugincalls.h"

namespace quorl::core::kernel::port::plugincalls::testing {

// Calls may write from several threads; Entries copies under the lock.
class RecordedLog final : public LogWriter {
 public:
  base::Result<void> Execute(domain::logs::Entry entry) const override {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
    return base::Ok();
  }
  std::vector<domain::logs::Entry> Entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }
  // The entries so far; the log starts empty again.
  std::vector<domain::logs::Entry> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(entries_, {});
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<domain::logs::Entry> entries_;
};

}  // namespace quorl::core::kernel::port::plugincalls::testing
