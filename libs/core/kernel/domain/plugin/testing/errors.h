// An error report that keeps what it was told, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/kernel/domain/plugin/records.h"

namespace quorl::core::kernel::domain::plugin::testing {

class ReportedErrors final : public ErrorReport {
 public:
  void Report(const base::Error& err) const override {
    std::lock_guard lock(mu_);
    messages_.push_back(err.Message());
  }
  // The message of every error reported, oldest first.
  std::vector<std::string> Messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> messages_;
};

}  // namespace quorl::core::kernel::domain::plugin::testing
