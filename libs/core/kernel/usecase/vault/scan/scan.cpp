#include "core/kernel/usecase/vault/scan/scan.h"

#include <algorithm>
#include <climits>
#include <set>
#include <unordered_set>
#include <utility>

#include "base/bounded_queue.h"
#include "base/error.h"
#include "base/format.h"
#include "base/scope_exit.h"
#include "base/task_group.h"
#include "base/wait.h"
#include "core/kernel/domain/vault/errors.h"
#include "shared/note/markdown/parse.h"

namespace quorl::core::kernel::usecase::vault::scan {
namespace {

using shared::note::domain::FileStat;
using shared::note::domain::SourceKind;

const SourceKind& NoteKind() {
  static const SourceKind kind(shared::note::domain::kDefaultNoteType);
  return kind;
}

// The walk's counts of a note or file, without what the writer counts.
void AddWalked(ScanResult& to, const ScanResult& from) {
  to.Notes += from.Notes;
  to.Assets += from.Assets;
  to.Unchanged += from.Unchanged;
  to.Vanished += from.Vanished;
  to.Unreadable += from.Unreadable;
}

}  // namespace

base::Result<void> Comparison::Run(const base::Context& ctx, Grouping& batch, ScanResult& counts) const {
  for (const FileStat& st : walked) {
    if (ctx.Done()) return base::Fail(ctx.Err());
    if (st.Kind != NoteKind()) {
      ++counts.Assets;
      continue;
    }
    ++counts.Notes;
    seen.insert(st.Path);
    const auto held = indexed.find(st.Path);
    if (held != indexed.end() && !should_rebuild && !recut.contains(st.Path) && held->second.IsUnchanged(st)) {
      ++counts.Unchanged;
      continue;
    }
    auto bytes = reader.Read(ctx, st.Path);
    if (!bytes) {
      if (base::Is(bytes.error(), base::ErrNotExist())) {
        ++counts.Vanished;
      } else {
        ++counts.Unreadable;
      }
      continue;
    }
    const auto size = static_cast<int64_t>(bytes->size());
    QUORL_RETURN_IF_ERROR(batch.Add(ctx, ParseRead(*bytes, st), size));
  }
  return base::Ok();
}

// Saves one cut batch of the run's vault, counts it and tells the progress;
// as the batch writer of a run on one thread, it cuts each batch first.
class Scan::Saving final : public BatchWriter {
 public:
  Saving(const Scan& scan, const Vault& vault, const ScanProgress& progress, ScanResult& counts)
      : scan_(scan), vault_(vault), progress_(progress), counts_(counts) {}

  base::Result<void> Save(const base::Context& c, const std::vector<NoteChunks>& cut) {
    if (auto saved = scan_.ports_.notes->Save(c, vault_.ID, cut); !saved) {
      return base::Fail(base::Errorf("%d notes of %s, %s to %s, cannot be indexed: %w",
                                     static_cast<int64_t>(cut.size()), vault_.Name, cut.front().Note.FileStat.Path,
                                     cut.back().Note.FileStat.Path, saved.error()));
    }
    counts_.Indexed += static_cast<int64_t>(cut.size());
    if (progress_) progress_(counts_);
    return base::Ok();
  }
  base::Result<void> Write(const base::Context& c, std::vector<Note>& notes) override {
    return Save(c, scan_.cut_.Execute(notes));
  }

 private:
  const Scan& scan_;
  const Vault& vault_;
  const ScanProgress& progress_;
  ScanResult& counts_;
};

base::Error Scan::ReadAhead(const base::Context& ctx, const Comparison& compare, BatchLimits limits,
                            ScanResult& counts, Saving& save) const {
  // A batch read, parsed and cut, with the walk's counts since the batch
  // before; the last one carries the reading's end.
  struct CutBatch {
    std::vector<NoteChunks> notes;
    ScanResult walked;
    bool is_last = false;
    base::Error end;
  };
  // The cut holds copies of the notes: the parsed ones go before the
  // hand-over waits for the writer, which is most of the reading thread's
  // time, rather than a batch more staying in memory meanwhile. A batch the
  // writer does not take is not saved by anyone.
  struct HandOver final : BatchWriter {
    HandOver(const domain::chunking::CutNotes& cut, base::BoundedQueue<CutBatch>& queue, const base::Context& handover,
             ScanResult& tally)
        : cut(cut), queue(queue), handover(handover), tally(tally) {}
    base::Result<void> Write(const base::Context&, std::vector<Note>& notes) override {
      CutBatch batch{cut.Execute(notes), std::exchange(tally, {})};
      notes.clear();
      return queue.Push(handover, std::move(batch));
    }
    const domain::chunking::CutNotes& cut;
    base::BoundedQueue<CutBatch>& queue;
    const base::Context& handover;
    ScanResult& tally;
  };
  // One batch waits while one is saved and the next is read: memory stays
  // at three batches. The hand-over never gives up on a context: the writer
  // takes every batch or closes the queue, and the reader checks ctx itself.
  // The reading runs under the hand-over's context too, since a group skips
  // a task whose context has ended, and the writer waits for its last batch.
  base::BoundedQueue<CutBatch> queue(1);
  const base::Context handover = base::Context::Background();
  base::TaskGroup reading(handover, 1);
  reading.Go([&](const base::Context&) -> base::Result<void> {
    ScanResult tally;
    HandOver hand_over(cut_, queue, handover, tally);
    Grouping batch(hand_over, limits);
    auto done = compare.Run(ctx, batch, tally);
    if (done) done = batch.Flush(ctx);
    // A closed queue: the writer stopped and has its own error.
    (void)queue.Push(handover, CutBatch{{}, tally, true, done ? base::Error() : done.error()});
    return base::Ok();
  });
  base::Error err;
  for (;;) {
    auto got = queue.Pop(handover);
    if (!got) {
      err = got.error();
      break;
    }
    AddWalked(counts, got->walked);
    if (got->is_last) {
      err = got->end;
      break;
    }
    if (auto saved = save.Save(ctx, got->notes); !saved) {
      err = saved.error();
      break;
    }
  }
  queue.Close();
  (void)reading.Wait();
  return err;
}

BatchLimits BulkBatchLimits(size_t files) {
  const size_t notes = std::clamp(files / kBulkBatchesPerLoad, kBulkBatchNotes, kBulkBatchNotesMost);
  return BatchLimits{notes, kBulkBatchBytes * static_cast<int64_t>(notes) / static_cast<int64_t>(kBulkBatchNotes)};
}

Note ParseRead(std::string_view bytes, FileStat stat) {
  // The cut counts chunk offsets from the file's start, from the size and
  // the body's length; a file that grew or shrank after the walk must still
  // get true offsets.
  stat.Size = static_cast<int64_t>(bytes.size());
  return shared::note::markdown::Parse(bytes, stat);
}

base::Result<void> Grouping::Add(const base::Context& ctx, Note note, int64_t bytes) {
  notes_.push_back(std::move(note));
  bytes_ += bytes;
  if (notes_.size() >= limits_.notes || bytes_ >= limits_.bytes) return Flush(ctx);
  return base::Ok();
}

base::Result<void> Grouping::Flush(const base::Context& ctx) {
  if (notes_.empty()) return base::Ok();
  QUORL_RETURN_IF_ERROR(write_.Write(ctx, notes_));
  notes_.clear();
  bytes_ = 0;
  return base::Ok();
}

std::shared_ptr<Walks::Turn> Walks::TurnOf(const VaultID& vault) {
  std::lock_guard lock(mu_);
  auto& turn = turns_[vault];
  if (!turn) turn = std::make_shared<Turn>();
  return turn;
}

base::Result<base::Hold> Walks::StartOne(const base::Context& ctx, const VaultID& vault) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  auto turn = TurnOf(vault);
  std::unique_lock lock(turn->mu);
  if (!base::WaitUntil(ctx, lock, turn->cv, turn, [&] { return !turn->held; })) return base::Fail(ctx.Err());
  turn->held = true;
  return base::Hold([turn] {
    {
      std::lock_guard release(turn->mu);
      turn->held = false;
    }
    turn->cv.notify_one();
  });
}

ScanOutcome Scan::Execute(const base::Context& ctx, const Vault& vault) { return Run(ctx, vault, nullptr); }

ScanOutcome Scan::ScanWithProgress(const base::Context& ctx, const Vault& vault, const ScanProgress& progress) {
  return Run(ctx, vault, progress);
}

Scan Scan::ReadingAhead(bool should_read_ahead) const {
  Scan copy = *this;
  copy.should_read_ahead_ = should_read_ahead;
  return copy;
}

std::shared_ptr<port::vaultport::ProgressScanning> Scan::Rebuilding(bool should_rebuild) const {
  auto copy = std::make_shared<Scan>(*this);
  copy->should_rebuild_ = should_rebuild;
  return copy;
}

ScanOutcome Scan::Run(const base::Context& ctx, const Vault& vault, const ScanProgress& progress) const {
  ScanOutcome out;
  // However the scan ends, what the index kept for it goes back (after
  // the bulk load's settings below are restored).
  const base::ScopeExit released([this] {
    if (ports_.maintenance) ports_.maintenance->ReleaseMemory(base::Context::Background());
  });
  base::Hold turn;  // given back however the scan ends
  if (walks_) {
    auto started = walks_->StartOne(ctx, vault.ID);
    if (!started) return {{}, started.error()};
    turn = std::move(*started);
  } else if (ctx.Done()) {
    return {{}, ctx.Err()};
  }

  // The walk, the index's stats and the notes to cut again.
  auto reader = ports_.readers->Open(vault);
  if (!reader) return {{}, reader.error()};
  if (auto registered = ports_.vaults->Register(ctx, vault.ID); !registered) {
    return {{}, base::Errorf("the index cannot record the vault %s: %w", vault.Name, registered.error())};
  }
  auto indexed = ports_.indexed->GetFileStats(ctx, vault.ID);
  if (!indexed) return {{}, base::Errorf("the index of %s cannot be read: %w", vault.Name, indexed.error())};
  std::vector<FileStat> walked;
  if (auto w = (*reader)->WalkFiles(ctx, [&](const FileStat& st) -> base::Result<void> {
        walked.push_back(st);
        return base::Ok();
      });
      !w) {
    return {{}, w.error()};
  }
  std::stable_sort(walked.begin(), walked.end(),
                   [](const FileStat& a, const FileStat& b) { return a.ModTime > b.ModTime; });
  std::unordered_set<std::string> recut;
  if (should_recut_) {
    const std::vector<std::string> recipes{cut_.Recipe(), domain::chunking::GetTextVersionRecipe(cut_.Sizes)};
    auto other = ports_.backlog->GetSourcesWithOtherRecipe(ctx, vault.ID, NoteKind(), INT_MAX, recipes, "");
    if (!other) {
      return {{}, base::Errorf("the notes of %s chunked with another method cannot be read: %w", vault.Name,
                               other.error())};
    }
    recut.insert(other->begin(), other->end());
  }

  // A vault new to the index is loaded in bulk. The usual settings come
  // back however the scan ends, even cancelled: they take no time.
  port::vault::IndexMaintenance* bulk = nullptr;  // while the bulk load lasts
  auto end_bulk = [&bulk]() -> base::Result<void> {
    if (bulk == nullptr) return base::Ok();
    return std::exchange(bulk, nullptr)->EndBulkLoad(base::Context::Background());
  };
  const base::ScopeExit ended_anyway([&] { (void)end_bulk(); });
  if (indexed->empty() && ports_.maintenance) {
    if (auto started = ports_.maintenance->StartBulkLoad(ctx); !started) {
      return {{}, base::Errorf("the index cannot take in %s in bulk: %w", vault.Name, started.error())};
    }
    bulk = ports_.maintenance.get();
  }

  ScanResult& counts = out.Value;
  const BatchLimits limits = bulk != nullptr ? BulkBatchLimits(walked.size()) : BatchLimits{};
  Saving save(*this, vault, progress, counts);
  std::unordered_set<std::string> seen;
  const Comparison compare{**reader, walked, *indexed, recut, should_rebuild_, seen};
  if (should_read_ahead_) {
    if (auto err = ReadAhead(ctx, compare, limits, counts, save)) {
      out.Err = err;
      return out;
    }
  } else {
    Grouping batch(save, limits);
    auto done = compare.Run(ctx, batch, counts);
    if (done) done = batch.Flush(ctx);
    if (!done) {
      out.Err = done.error();
      return out;
    }
  }

  std::vector<std::string> gone;
  for (const auto& [path, stat] : *indexed) {
    if (!seen.contains(path)) gone.push_back(path);
  }
  if (auto removed = ports_.notes->Remove(ctx, vault.ID, gone); !removed) {
    out.Err = base::Errorf("the deleted notes of %s cannot be removed from the index: %w", vault.Name, removed.error());
    return out;
  }
  counts.Removed = static_cast<int64_t>(gone.size());
  if (auto ended = end_bulk(); !ended) {
    out.Err = base::Errorf("the index of %s cannot end its bulk load: %w", vault.Name, ended.error());
    return out;
  }
  if (counts.Indexed > 0 || counts.Removed > 0) {
    if (auto kept = ports_.maintenance->ReportChanges(ctx); !kept) {
      out.Err = base::Errorf("the index upkeep of %s failed: %w", vault.Name, kept.error());
    }
  }
  return out;
}

}  // namespace quorl::core::kernel::usecase::vault::scan
