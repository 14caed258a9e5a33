// Waiting helpers for asynchronous tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quorl::base::testing {

// Polls condition until it holds or limit passes; true when it held.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace quorl::base::testing
