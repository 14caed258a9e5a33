// The system ports of the flashcards plugin: the clock, random bytes and
// the number of processors the process may use.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "base/clock.h"
#include "views-flashcards-studio/backend/ports/ports.h"

namespace quorl::plugins::views_flashcards_studio::backend::internal::adapter::clock {

// Random bytes from the kernel's cryptographically secure source.
class Entropy final : public ports::Entropy {
 public:
  // The kernel's source does not fail once the system has booted; should it
  // ever, the process ends rather than hand out predictable card ids.
  void Fill(std::span<uint8_t> out) override;
};

// Tickers over a clock: the system clock in the program, a fake one in tests.
class Tickers final : public ports::Tickers {
 public:
  // The clock is lent for the tickers' life.
  explicit Tickers(base::Clock& clock) : clock_(clock) {}
  std::unique_ptr<ports::Ticker> CreateTicker(std::chrono::nanoseconds period) override;

 private:
  base::Clock& clock_;
};

// The plugin runtime's clock, shared because the note edit keeps its clock
// shared; it is never destroyed.
std::shared_ptr<base::Clock> System();

// The program's clock: System(), or in test runs, when QUORL_TEST_NOW holds
// an RFC 3339 time, a clock that reads that time when the program starts and
// runs on from it at the machine's pace, so that a test knows the review day
// and the moments its answers are written at. Timers run on the machine's
// monotonic clock either way. A value that is no time is reported and
// ignored.
std::shared_ptr<base::Clock> FromEnv(const char* value);

// The processors the process is set to run on; at least 1.
int Cores();

}  // namespace quorl::plugins::views_flashcards_studio::backend::internal::adapter::clock
