#include "readers-pdf/backend/internal/adapter/clock/clock.h"

#include "base/timers.h"

namespace quorl::plugins::readers_pdf::backend::internal::adapter::clock {
namespace {

class SystemTimer final : public pdf::Timer {
 public:
  explicit SystemTimer(base::CancelTimer cancel) : cancel_(std::move(cancel)) {}
  bool Stop() override { return cancel_(); }

 private:
  base::CancelTimer cancel_;
};

base::Timers& ProcessTimers() {
  // One thread for every timer of the process, for as long as it runs.
  static base::Timers* timers = new base::Timers();
  return *timers;
}

}  // namespace

std::unique_ptr<pdf::Timer> AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) {
  return std::make_unique<SystemTimer>(ProcessTimers().After(d, std::move(fn)));
}

}  // namespace quorl::plugins::readers_pdf::backend::internal::adapter::clock
