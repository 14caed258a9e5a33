// Stand-ins for what provisioning reads of the machine: a fixed set of
// variables, and a clock for the waits between tries that counts each wait
// and lets it pass at once (or after a short real pause), so that a test
// sees the waits asked for without spending them.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/signal.h"
#include "core/kernel/adapter/provision/names.h"

namespace quorl::core::kernel::adapter::provision::testing {

// Only the variables given are set; an empty one stands for no variables.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  std::string Get(const std::string& name) const override {
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

// Reads the machine's time; every wait is logged and lasts pause instead,
// except that from the nth wait on (StallFrom) a wait lasts until its
// context ends.
class WaitLog final : public base::Clock {
 public:
  explicit WaitLog(std::chrono::nanoseconds pause = std::chrono::nanoseconds::zero()) : pause_(pause) {}
  base::Time Now() const override { return real_.Now(); }
  base::Timer After(std::chrono::nanoseconds d) override {
    std::lock_guard lock(mu_);
    waits_.push_back(d);
    if (stall_from_ > 0 && static_cast<int>(waits_.size()) >= stall_from_) return base::Timer(base::Signal());
    return real_.After(pause_);
  }
  void StallFrom(int nth) {
    std::lock_guard lock(mu_);
    stall_from_ = nth;
  }
  std::vector<std::chrono::nanoseconds> Waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  const std::chrono::nanoseconds pause_;
  base::RealClock real_;
  mutable std::mutex mu_;
  std::vector<std::chrono::nanoseconds> waits_;
  int stall_from_ = 0;
};

}  // namespace quorl::core::kernel::adapter::provision::testing
