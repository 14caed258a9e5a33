// Reports kept for a test to read, from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plugin/sdk/processenv/processenv.h"

namespace quorl::plugin::sdk::processenv::testing {

class RecordedReports final : public Reports {
 public:
  // Each report as "<what>: <error>".
  void ReportError(std::string_view what, const base::Error& err) const override {
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(what) + ": " + err.Message());
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> lines_;
};

}  // namespace quorl::plugin::sdk::processenv::testing
