// What the indexing worker asks besides its window, for tests: the vectors a
// vault holds, and the word that its index settled.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "core/kernel/port/indexing/progress.h"
#include "core/kernel/port/indexing/written.h"
#include "core/kernel/port/window/events.h"

namespace quorl::core::kernel::usecase::indexing::testing {

// Counts every settled index in count, which outlives it.
class CountedChanges final : public port::window::IndexChangeEmitter {
 public:
  explicit CountedChanges(std::atomic<int>& count) : count_(count) {}
  void EmitIndexChanged(const base::Context&, const shared::note::domain::Vault&) override { ++count_; }

 private:
  std::atomic<int>& count_;
};

// Keeps every vault a write path woke, in order.
class WokenVaults final : public port::indexing::WrittenVaults {
 public:
  void WakeWrittenVault(const shared::note::domain::VaultID& vault) override { woken.push_back(vault); }

  std::vector<shared::note::domain::VaultID> woken;
};

// Answers counts for every vault; without them it fails with "no index".
class HeldCounts final : public port::indexing::VectorCounter {
 public:
  explicit HeldCounts(std::optional<port::indexing::VectorProgress> counts) : counts_(counts) {}
  base::Result<port::indexing::VectorProgress> Execute(const base::Context&,
                                                       const shared::note::domain::Vault&) const override {
    if (counts_) return *counts_;
    return base::Fail(base::NewError("no index"));
  }

 private:
  std::optional<port::indexing::VectorProgress> counts_;
};

// Passes each count on to inner, counting the calls in calls, which
// outlives it.
class CountedCounts final : public port::indexing::VectorCounter {
 public:
  CountedCounts(std::unique_ptr<const port::indexing::VectorCounter> inner, std::atomic<int64_t>& calls)
      : inner_(std::move(inner)), calls_(calls) {}
  base::Result<port::indexing::VectorProgress> Execute(const base::Context& ctx,
                                                       const shared::note::domain::Vault& vault) const override {
    auto got = inner_->Execute(ctx, vault);
    ++calls_;
    return got;
  }

 private:
  std::unique_ptr<const port::indexing::VectorCounter> inner_;
  std::atomic<int64_t>& calls_;
};

}  // namespace quorl::core::kernel::usecase::indexing::testing
