// A shutdown request answered as the test says (it may end the process, wait
// or refuse), counting the requests.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/internal/adapter/plugin/supervision/supervisor.h"

namespace quorl::core::kernel::internal::adapter::plugin::supervision::testing {

class AnsweredShutdown final : public ShutdownRequest {
 public:
  explicit AnsweredShutdown(std::function<base::Result<void>()> answer) : answer_(std::move(answer)) {}
  base::Result<void> RequestShutdown(const base::Context&) const override {
    ++requests_;
    return answer_();
  }
  int Requests() const { return requests_; }

 private:
  std::function<base::Result<void>()> answer_;
  mutable std::atomic<int> requests_ = 0;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::supervision::testing
