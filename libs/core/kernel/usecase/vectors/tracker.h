// The progress of one embedding run: which batches are in flight, and the
// reports of the run's counts, the source being worked on and the sources
// being embedded, handed to the caller one at a time and in order.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/kernel/domain/vaultreading/results.h"
#include "core/kernel/port/vaultport/indexing.h"

namespace quorl::core::kernel::usecase::vectors {

using domain::vaultreading::EmbedResult;

// Locks are taken in the order: order_, then the result lock, then flight_mu_.
class Tracker {
 public:
  // res and mu are the run's result record and its lock; both outlive the
  // tracker. workers is at least 1.
  Tracker(port::vaultport::EmbedProgressFunc on_progress, int64_t workers, EmbedResult& res, std::mutex& mu)
      : on_progress_(std::move(on_progress)), workers_(workers < 1 ? 1 : workers), res_(res), mu_(mu) {}

  // Registers a batch of the sources; its identity (the first is 1).
  uint64_t Enter(std::vector<std::string> sources);
  // Forgets the batch; an unknown identity changes nothing.
  void Leave(uint64_t id);
  bool IsIdle() const;
  // The sources of the oldest batches in flight, as many batches as there are
  // workers, each path once.
  std::vector<std::string> GetActiveSources() const;
  // Applies change to the result, sets the active sources (and the current
  // source to the first of them), and reports a copy.
  void Publish(const std::function<void(EmbedResult&)>& change);
  // Leave, then a report with no current source.
  void Withdraw(uint64_t id);
  // A report naming path as the current source when no batch is in flight.
  void PublishNext(const std::string& path);

 private:
  struct Flight {
    uint64_t id = 0;
    std::vector<std::string> sources;
  };

  port::vaultport::EmbedProgressFunc on_progress_;
  const int64_t workers_;
  EmbedResult& res_;
  std::mutex& mu_;
  std::mutex order_;
  mutable std::mutex flight_mu_;
  uint64_t next_id_ = 0;
  std::vector<Flight> flight_;
};

}  // namespace quorl::core::kernel::usecase::vectors
