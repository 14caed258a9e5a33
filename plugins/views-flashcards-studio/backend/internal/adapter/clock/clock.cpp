/*
 * Supplies tickers, random bytes, the program's clock and a processor count. A Ticker computes its
 * ticks from an origin and a count under one mutex, and waits with the mutex released so that
 * Reset and Stop can interrupt. FromEnv picks between the runtime's clock and a shifted one.
 */
#include "views-flashcards-studio/backend/internal/adapter/clock/clock.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <cstdlib>

#include "base/random.h"
#include "base/time.h"
#include "plugin/sdk/clock/clock.h"

namespace quorl::plugins::views_flashcards_studio::backend::internal::adapter::clock {

namespace {

// Ticks are counted from an origin: tick k is at origin + k * period. Next
// hands out the latest tick past the one last handed out, or waits for the
// following one; Reset and Stop wake a waiter so that it counts again.
class Ticker final : public ports::Ticker {
 public:
  Ticker(base::Clock& clock, std::chrono::nanoseconds period)
      : clock_(clock), origin_(clock.Now()), period_(std::max(period, std::chrono::nanoseconds(1))) {}

  // Missed ticks are skipped: with a period of 10 s and a first call at 35 s, k is 3 and the tick
  // at 30 s is returned; the next call waits for 40 s.
  base::Result<base::Time> Next(const base::Context& ctx) override {
    for (;;) {
      base::Time due;
      base::Context wait = ctx;
      base::CancelFunc release;
      {
        std::lock_guard lock(mu_);
        if (stopped_) return base::Fail(ports::ErrTickerStopped());
        const int64_t k = clock_.Now().Sub(origin_) / period_;
        if (k > taken_) {
          taken_ = k;
          return origin_.Add(period_ * k);
        }
        due = origin_.Add(period_ * (taken_ + 1));
        auto [child, cancel] = base::WithCancel(ctx);
        wait = child;
        // Stored under the same lock that computed due, so a Reset or Stop arriving before the
        // wait begins still cancels it.
        wake_ = cancel;
        release = cancel;
      }
      auto waited = clock_.At(due).Wait(wait);
      {
        std::lock_guard lock(mu_);
        wake_ = nullptr;
      }
      release();
      // A wait that failed while ctx is live was woken by Reset or Stop, so the loop counts again.
      if (!waited && ctx.Err()) return base::Fail(ctx.Err());
    }
  }

  // Does not revive a stopped ticker, since stopped_ stays set.
  void Reset(std::chrono::nanoseconds period) override {
    std::lock_guard lock(mu_);
    origin_ = clock_.Now();
    period_ = std::max(period, std::chrono::nanoseconds(1));
    // Ticks are numbered from the new origin; the old count would hold back the first ones.
    taken_ = 0;
    if (wake_) wake_();
  }

  void Stop() override {
    std::lock_guard lock(mu_);
    stopped_ = true;
    if (wake_) wake_();
  }

 private:
  base::Clock& clock_;
  std::mutex mu_;
  base::Time origin_;
  std::chrono::nanoseconds period_;
  int64_t taken_ = 0;
  bool stopped_ = false;
  // Has room for one waiter, so Next is for one caller at a time.
  base::CancelFunc wake_;
};

}  // namespace

std::unique_ptr<ports::Ticker> Tickers::CreateTicker(std::chrono::nanoseconds period) {
  return std::make_unique<Ticker>(clock_, period);
}

void Entropy::Fill(std::span<uint8_t> out) {
  if (auto filled = base::SecureRandom(out); !filled) {
    std::fprintf(stderr, "views-flashcards-studio: no secure random bytes: %s\n", filled.error().Message().c_str());
    std::abort();
  }
}

std::shared_ptr<base::Clock> System() {
  // The empty deleter keeps the last shared_ptr from deleting a clock it does not own.
  return std::shared_ptr<base::Clock>(&plugin::sdk::clock::System(), [](base::Clock*) {});
}

namespace {

class Shifted final : public base::Clock {
 public:
  // The offset is measured once: a start of 12:00 set at 15:00 gives -3 h, so 15:10 reads as
  // 12:10.
  explicit Shifted(base::Time start) : shift_(start.Sub(base::Time::Now())) {}
  base::Time Now() const override { return base::Time::Now().Add(shift_); }
  base::Timer After(std::chrono::nanoseconds d) override { return plugin::sdk::clock::System().After(d); }

 private:
  std::chrono::nanoseconds shift_;
};

}  // namespace

std::shared_ptr<base::Clock> FromEnv(const char* value) {
  if (value == nullptr || *value == '\0') return System();
  const auto start = base::ParseRFC3339(value);
  if (!start) {
    std::fprintf(stderr, "views-flashcards-studio: QUORL_TEST_NOW is no RFC 3339 time: the machine's clock is used\n");
    return System();
  }
  std::fprintf(stderr, "views-flashcards-studio: QUORL_TEST_NOW is set: the clock starts at %s\n", value);
  // Shared like System(): the note edit keeps its clock shared.
  return std::make_shared<Shifted>(*start);
}

int Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Falls back to 1 when the mask cannot be read, so callers can divide by the result.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

}  // namespace quorl::plugins::views_flashcards_studio::backend::internal::adapter::clock
