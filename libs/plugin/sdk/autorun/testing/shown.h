// A shown vault that always gives one answer and counts the questions.
#pragma once

#include <mutex>
#include <string>
#include <utility>

#include "plugin/sdk/autorun/autorun.h"

namespace quorl::plugin::sdk::autorun::testing {

class FixedShownVault final : public ShownVault {
 public:
  explicit FixedShownVault(base::Result<std::string> answer) : answer_(std::move(answer)) {}
  base::Result<std::string> GetShownVaultID(const base::Context&) override {
    std::lock_guard lock(mu_);
    ++asked_;
    return answer_;
  }
  int Asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  mutable std::mutex mu_;
  base::Result<std::string> answer_;
  int asked_ = 0;
};

}  // namespace quorl::plugin::sdk::autorun::testing
