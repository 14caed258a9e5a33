// The vault scan: the index's notes of one vault brought in line with the
// folder in one pass. Every file is walked; every note the index does not
// hold unchanged is read, parsed, cut and saved, newest first; notes no
// longer in the folder are removed. One scan of a vault runs at a time in
// the whole process.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/hold.h"
#include "base/result.h"
#include "core/kernel/domain/chunking/notes.h"
#include "core/kernel/port/vault/file_stats.h"
#include "core/kernel/port/vault/index_maintenance.h"
#include "core/kernel/port/vault/note_repository.h"
#include "core/kernel/port/vault/sources.h"
#include "core/kernel/port/vault/vault_repository.h"
#include "core/kernel/port/vaultport/indexing.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::vault::scan {

using port::vaultport::ScanOutcome;
using port::vaultport::ScanProgress;
using port::vaultport::ScanResult;
using shared::note::domain::Note;
using shared::note::domain::NoteChunks;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;

// A batch of parsed notes closes at this many notes or bytes.
inline constexpr size_t kBatchNotes = 500;
inline constexpr int64_t kBatchBytes = 8 << 20;
// The batch of a bulk load into an empty vault: nobody waits on its commits,
// and each commit rewrites the pages its rows touched all over the random
// indexes and leaves one more segment in each full-text table for the end to
// merge, so fewer and larger ones load faster. But a batch's cut notes and
// the full-text tables' pending terms stay in memory until its commit, and
// the read-ahead holds three batches at once (one saved, one waiting, one
// read): they set the program's peak. At 4,000 notes a batch a vault of
// 10,000 was all in memory at its peak; at 1,000 its first index peaked
// about 15 MiB lower, as fast, but a vault of 100,000 loaded about a sixth
// slower (1 KiB notes). So a load takes batches of a fiftieth of the vault,
// between kBulkBatchNotes and kBulkBatchNotesMost notes. The bytes keep a
// batch of large notes in the same bounds (kBulkBatchBytes per
// kBulkBatchNotes), and for notes of two kilobytes or more they close it
// first.
inline constexpr size_t kBulkBatchNotes = 1000;
inline constexpr size_t kBulkBatchNotesMost = 4000;
inline constexpr size_t kBulkBatchesPerLoad = 50;
inline constexpr int64_t kBulkBatchBytes = 2 << 20;

// When a batch closes.
struct BatchLimits {
  size_t notes = kBatchNotes;
  int64_t bytes = kBatchBytes;
};

// The batches of a bulk load of a vault of this many files.
BatchLimits BulkBatchLimits(size_t files);

// Parses note bytes into a note: the body's offset in the file comes from
// the bytes read, whatever size the walk saw before.
Note ParseRead(std::string_view bytes, shared::note::domain::FileStat stat);

// Where a batch of parsed notes goes when it closes: cut and saved, or
// handed on to be. It may take the notes out of the batch.
class BatchWriter {
 public:
  virtual ~BatchWriter() = default;
  virtual base::Result<void> Write(const base::Context& ctx, std::vector<Note>& notes) = 0;
};

// Parsed notes waiting to be saved together.
class Grouping {
 public:
  // write outlives the grouping.
  explicit Grouping(BatchWriter& write, BatchLimits limits = {}) : write_(write), limits_(limits) {}

  // Adds the note; flushes once the batch is full.
  base::Result<void> Add(const base::Context& ctx, Note note, int64_t bytes);
  // Saves the batch; a failed batch is kept.
  base::Result<void> Flush(const base::Context& ctx);

 private:
  BatchWriter& write_;
  BatchLimits limits_;
  std::vector<Note> notes_;
  int64_t bytes_ = 0;
};

// Turn taking between scans of the same vault, shared by every scan of the
// process.
class Walks {
 public:
  // Waits for the vault's turn; the hold gives it back. Fails with the
  // context's error when it ends first.
  base::Result<base::Hold> StartOne(const base::Context& ctx, const VaultID& vault);

 private:
  struct Turn {
    std::mutex mu;
    std::condition_variable cv;
    bool held = false;
  };
  // Shared with the hold a scan gets, which gives the turn back.
  std::shared_ptr<Turn> TurnOf(const VaultID& vault);

  std::mutex mu_;
  std::map<VaultID, std::shared_ptr<Turn>> turns_;
};

// The comparison of the walk with the index: reads and parses every note
// the index does not hold unchanged, in walk order, into batch, and counts
// what it walked (all but Indexed and Removed) into counts. Fails with the
// context's error when it ends, or with a failed flush.
struct Comparison {
  const port::vaultport::VaultReader& reader;
  const std::vector<shared::note::domain::FileStat>& walked;
  const std::map<std::string, shared::note::domain::FileStat>& indexed;
  const std::unordered_set<std::string>& recut;
  bool should_rebuild = false;
  std::unordered_set<std::string>& seen;  // every walked note path joins it

  base::Result<void> Run(const base::Context& ctx, Grouping& batch, ScanResult& counts) const;
};

// The index ports a scan works with, shared with the copies Rebuilding
// hands out, which the vault's openings keep while the pass runner's thread
// runs them.
struct Ports {
  std::shared_ptr<port::vaultport::VaultReaders> readers;
  std::shared_ptr<port::vault::VaultRepository> vaults;
  std::shared_ptr<port::vault::NoteRepository> notes;
  std::shared_ptr<port::vault::FileStats> indexed;
  std::shared_ptr<port::vault::IndexMaintenance> maintenance;
  std::shared_ptr<port::vault::SourceBacklog> backlog;
};

class Scan final : public port::vaultport::ProgressScanning, public port::vaultport::Rebuildable {
 public:
  // should_recut: notes cut under another recipe are cut again even when
  // unchanged. walks may be null: then scans never wait for each other.
  Scan(Ports ports, domain::chunking::CutNotes cut, bool should_recut, std::shared_ptr<Walks> walks)
      : ports_(std::move(ports)), cut_(std::move(cut)), should_recut_(should_recut), walks_(std::move(walks)) {}

  ScanOutcome Execute(const base::Context& ctx, const Vault& vault) override;
  ScanOutcome ScanWithProgress(const base::Context& ctx, const Vault& vault, const ScanProgress& progress) override;
  std::shared_ptr<port::vaultport::ProgressScanning> Rebuilding(bool should_rebuild) const override;
  // A copy that reads, parses and cuts the next batch on a thread of its own
  // while the batch before is saved (the default), or, without, does all of
  // it on the caller's thread in turn. Both save the same batches in the
  // same order, count the same and fail the same way.
  Scan ReadingAhead(bool should_read_ahead) const;

 private:
  // Saves the cut batches of one run and counts them.
  class Saving;
  ScanOutcome Run(const base::Context& ctx, const Vault& vault, const ScanProgress& progress) const;
  // The comparison on a thread of its own, each batch cut there and saved
  // with save here; the walk's counts reach counts as each batch is taken.
  base::Error ReadAhead(const base::Context& ctx, const Comparison& compare, BatchLimits limits, ScanResult& counts,
                        Saving& save) const;

  Ports ports_;
  domain::chunking::CutNotes cut_;
  bool should_recut_ = false;
  // Shared by every scan of the process and their copies.
  std::shared_ptr<Walks> walks_;
  bool should_rebuild_ = false;
  bool should_read_ahead_ = true;
};

}  // namespace quorl::core::kernel::usecase::vault::scan
