/*
 * Runs the steps on the first caller's thread, with mu_ guarding the state alone. That caller
 * claims the run by setting kRunning under the lock; others wait on done_ or return.
 */
#include "desktop/internal/shutdown/sequence.h"

#include "desktop/internal/shutdown/lines.h"

namespace quorl::desktop::internal::shutdown {

void Sequence::Run() {
  {
    std::unique_lock lock(mu_);
    if (state_ == State::kRunning) done_.wait(lock, [&] { return state_ == State::kDone; });
    if (state_ == State::kDone) return;
    state_ = State::kRunning;
  }
  // The lock is free here so that another caller can reach the wait; a step that called Run on its
  // own sequence would wait forever.
  for (const auto& step : steps_) {
    if (step) step();
  }
  {
    std::lock_guard lock(mu_);
    state_ = State::kDone;
  }
  done_.notify_all();
}

Step Report(std::string program, std::string label, std::ostream& out,
            std::function<base::Result<void>()> failing) {
  // The step owns its strings but only refers to out, which must outlive it.
  return [program = std::move(program), label = std::move(label), &out, failing = std::move(failing)] {
    auto result = failing();
    if (result) return;
    std::string line = program + ": ";
    if (!label.empty()) line += label + ": ";
    WriteLine(out, line + result.error().Message());
  };
}

}  // namespace quorl::desktop::internal::shutdown
