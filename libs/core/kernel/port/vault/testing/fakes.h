// Spy fakes of the index ports for the tests of the vault use cases: each
// keeps what it was asked in memory and fails on demand.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "core/kernel/port/vault/file_stats.h"
#include "core/kernel/port/vault/index_maintenance.h"
#include "core/kernel/port/vault/note_repository.h"
#include "core/kernel/port/vault/sources.h"
#include "core/kernel/port/vault/vault_repository.h"

namespace quorl::core::kernel::port::vault::testing {

using shared::note::domain::NoteChunks;

// The lists hold only the calls that succeeded, in call order, since a set error returns before
// either changes. A vault registered twice stands twice in registered, and unregistering it takes
// nothing out of that list.
class FakeVaultRepository final : public VaultRepository {
 public:
  base::Result<void> Register(const base::Context&, const VaultID& vault) override {
    std::lock_guard lock(mu);
    if (fail) return base::Fail(fail);
    registered.push_back(vault);
    return base::Ok();
  }
  base::Result<void> Unregister(const base::Context&, const VaultID& vault) override {
    std::lock_guard lock(mu);
    if (fail) return base::Fail(fail);
    unregistered.push_back(vault);
    return base::Ok();
  }

  std::mutex mu;
  base::Error fail;
  std::vector<VaultID> registered;
  std::vector<VaultID> unregistered;
};

// Notes saved and removed, by path; also the FileStats of what it holds.
class FakeNoteRepository final : public NoteRepository, public FileStats {
 public:
  // The error is checked before anything changes, so a failing save stores none of its notes. Each
  // successful call adds one entry to saves, even for no notes, which shows a test how the caller
  // split its batches. The vault is not looked at: notes of two vaults under the same path share
  // one place in held.
  base::Result<void> Save(const base::Context&, const VaultID&, const std::vector<NoteChunks>& notes) override {
    std::lock_guard lock(mu);
    if (fail_save) return base::Fail(fail_save);
    std::vector<std::string> batch;
    for (const auto& n : notes) {
      // A path given twice in one call ends in held with its last note, while the batch lists it
      // twice.
      held[n.Note.FileStat.Path] = n;
      batch.push_back(n.Note.FileStat.Path);
    }
    saves.push_back(batch);
    return base::Ok();
  }
  base::Result<void> Remove(const base::Context&, const VaultID&, const std::vector<std::string>& paths) override {
    std::lock_guard lock(mu);
    if (fail_remove) return base::Fail(fail_remove);
    // A path that is not held is passed over without failing, and removes still records it as
    // asked.
    for (const auto& p : paths) held.erase(p);
    removes.push_back(paths);
    return base::Ok();
  }
  base::Result<std::map<std::string, FileStat>> GetFileStats(const base::Context&, const VaultID&) override {
    std::lock_guard lock(mu);
    if (fail_stats) return base::Fail(fail_stats);
    std::map<std::string, FileStat> out;
    for (const auto& [path, n] : held) out[path] = n.Note.FileStat;
    return out;
  }
  // Holds a note with only its stat, as if saved earlier.
  void Hold(const FileStat& stat) {
    std::lock_guard lock(mu);
    // A new path gets an entry with nothing else filled in; for a note already held only the stat
    // is replaced. Neither way adds to saves.
    held[stat.Path].Note.FileStat = stat;
  }

  std::mutex mu;
  base::Error fail_save;
  base::Error fail_remove;
  base::Error fail_stats;
  std::map<std::string, NoteChunks> held;
  std::vector<std::vector<std::string>> saves;
  std::vector<std::vector<std::string>> removes;
};

class FakeMaintenance final : public IndexMaintenance {
 public:
  base::Result<void> ReportChanges(const base::Context&) override {
    std::lock_guard lock(mu);
    // Counted before the failure check, so calls includes the reports that failed. The bulk-load
    // calls and the release do not consult fail.
    ++calls;
    if (fail) return base::Fail(fail);
    return base::Ok();
  }
  base::Result<void> StartBulkLoad(const base::Context&) override {
    std::lock_guard lock(mu);
    bulk.push_back("start");
    return base::Ok();
  }
  base::Result<void> EndBulkLoad(const base::Context&) override {
    std::lock_guard lock(mu);
    bulk.push_back("end");
    return base::Ok();
  }
  void ReleaseMemory(const base::Context&) override {
    std::lock_guard lock(mu);
    ++released;
  }
  std::mutex mu;
  int calls = 0;
  int released = 0;
  base::Error fail;
  std::vector<std::string> bulk;  // "start" and "end", in order
};

// Answers with the lists the test set, whatever the kind, limit or cursor: a caller that asks for
// the next page gets the same paths again until the test changes the list.
class FakeSourceBacklog final : public SourceBacklog {
 public:
  base::Result<std::vector<std::string>> GetUnchunkedSources(const base::Context&, const VaultID&, const SourceKind&,
                                                             int64_t, std::string_view) override {
    return unchunked;
  }
  base::Result<std::vector<std::string>> GetSourcesWithOtherRecipe(const base::Context&, const VaultID&,
                                                                   const SourceKind&, int64_t,
                                                                   const std::vector<std::string>& recipes,
                                                                   std::string_view) override {
    std::lock_guard lock(mu);
    // Kept before the failure check, so a failing call still shows its recipes; each call replaces
    // those of the one before.
    asked_recipes = recipes;
    if (fail) return base::Fail(fail);
    return other_recipe;
  }
  std::mutex mu;
  base::Error fail;
  std::vector<std::string> unchunked;
  std::vector<std::string> other_recipe;
  std::vector<std::string> asked_recipes;
};

}  // namespace quorl::core::kernel::port::vault::testing
