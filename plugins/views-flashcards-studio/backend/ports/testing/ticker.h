// A ticker that ticks when the test says so, and the tickers that hand out
// the one ticker of a test.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "base/bounded_queue.h"
#include "views-flashcards-studio/backend/ports/ports.h"

namespace quorl::plugins::views_flashcards_studio::ports::testing {

class FakeTicker final : public Ticker {
 public:
  base::Result<base::Time> Next(const base::Context& ctx) override { return ticks_.Pop(ctx); }
  void Reset(std::chrono::nanoseconds) override { ++resets; }
  void Stop() override { ticks_.Close(); }
  // Fails once the ticker is stopped.
  bool Tick() { return static_cast<bool>(ticks_.Push(base::Context::Background(), base::Time())); }

  std::atomic<int> resets{0};

 private:
  base::BoundedQueue<base::Time> ticks_{1};
};

// Lends its one ticker to whoever creates one.
class FakeTickers final : public Tickers {
 public:
  explicit FakeTickers(FakeTicker& ticker) : ticker_(ticker) {}
  std::unique_ptr<Ticker> CreateTicker(std::chrono::nanoseconds) override {
    struct Lent final : Ticker {
      explicit Lent(FakeTicker& t) : t_(t) {}
      base::Result<base::Time> Next(const base::Context& ctx) override { return t_.Next(ctx); }
      void Reset(std::chrono::nanoseconds d) override { t_.Reset(d); }
      void Stop() override { t_.Stop(); }
      FakeTicker& t_;
    };
    return std::make_unique<Lent>(ticker_);
  }

 private:
  FakeTicker& ticker_;
};

}  // namespace quorl::plugins::views_flashcards_studio::ports::testing
