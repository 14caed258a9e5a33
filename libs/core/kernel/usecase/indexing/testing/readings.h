// The readings the indexing worker opens, for tests: each one the same
// stages, with the rebuild flag of every opening kept; and a first reading
// of the notes.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/kernel/usecase/indexing/worker.h"

namespace quorl::core::kernel::usecase::indexing::testing {

class RecordedReadings final : public ReadingOpener {
 public:
  explicit RecordedReadings(ReadWholeVault reading) : reading_(std::move(reading)) {}
  base::Result<ReadWholeVault> Open(const base::Context&, const std::shared_ptr<domain::searchsource::Source>&,
                                    const Vault&, bool rebuild) const override {
    std::lock_guard lock(mu_);
    rebuilds_.push_back(rebuild);
    return reading_;
  }
  // The rebuild flag of each opening so far, in order.
  std::vector<bool> Rebuilds() const {
    std::lock_guard lock(mu_);
    return rebuilds_;
  }

 private:
  ReadWholeVault reading_;
  mutable std::mutex mu_;
  mutable std::vector<bool> rebuilds_;
};

// A first reading of the notes that answers the same every time.
class FixedNotes final : public NoteReading {
 public:
  explicit FixedNotes(ScanOutcome out) : out_(std::move(out)) {}
  ScanOutcome ReadNotes(const base::Context&) override { return out_; }

 private:
  ScanOutcome out_;
};

// A first reading of the notes that scans the whole vault with scan, which
// outlives it.
class ScannedNotes final : public NoteReading {
 public:
  ScannedNotes(port::vaultport::ProgressScanning& scan, Vault vault) : scan_(scan), vault_(std::move(vault)) {}
  ScanOutcome ReadNotes(const base::Context& ctx) override { return scan_.ScanWithProgress(ctx, vault_, nullptr); }

 private:
  port::vaultport::ProgressScanning& scan_;
  Vault vault_;
};

}  // namespace quorl::core::kernel::usecase::indexing::testing
