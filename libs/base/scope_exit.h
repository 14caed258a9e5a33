// Runs a function when a scope ends, on every way out (an error return, an
// early return, a cancellation). For work that must be undone whatever
// happens in between: a depth counter, a busy flag, a count of running work.
#pragma once

#include <utility>

namespace quorl::base {

template <typename F>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(F fn) : fn_(std::move(fn)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (armed_) fn_();
  }

  // The scope ends without running the function (the work was handed on).
  void Dismiss() { armed_ = false; }

 private:
  F fn_;
  bool armed_ = true;
};

}  // namespace quorl::base
