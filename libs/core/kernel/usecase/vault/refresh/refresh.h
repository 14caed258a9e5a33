// The vault refresh: a batch of named paths of one vault brought into the
// index. Each path is found to be a note, another file, gone, not held by
// the vault or unreadable; notes the index does not hold as they are now
// are read and saved, files renamed within the batch keep their index rows
// (found by content hash), and what is gone is dropped.
//
// A shared ledger remembers the notes indexed less than 2 seconds after
// they were written, with the hash of the bytes indexed, so that the
// watch's echo of a save that the index already took is not cut again, and
// a second write within the same size and time is still seen.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/time.h"
#include "core/kernel/domain/chunking/notes.h"
#include "core/kernel/port/vault/note_repository.h"
#include "core/kernel/port/vault/sources.h"
#include "core/kernel/port/vault/vault_repository.h"
#include "core/kernel/port/vaultport/indexing.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::vault::refresh {

using port::vaultport::RefreshOutcome;
using port::vaultport::RefreshResult;
using shared::note::domain::FileStat;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;

// How long after its modification a note counts as fresh.
inline constexpr std::chrono::seconds kRecent{2};

class Ledger {
 public:
  struct Entry {
    FileStat stat;
    std::string hash;  // lower-case hex SHA-256 of the bytes indexed
  };

  std::optional<Entry> Get(base::Time now, const VaultID& vault, const std::string& path);
  void Put(base::Time now, const VaultID& vault, const std::string& path, Entry entry);
  void Drop(const VaultID& vault, const std::string& path);
  size_t Len() const;

 private:
  void Prune(base::Time now);

  mutable std::mutex mu_;
  std::map<std::pair<VaultID, std::string>, Entry> items_;
};

struct Ports {
  std::shared_ptr<port::vaultport::VaultReaders> readers;
  std::shared_ptr<port::vault::VaultRepository> vaults;
  std::shared_ptr<port::vault::NoteRepository> notes;
  std::shared_ptr<port::vault::RemovalLookup> queries;
  std::shared_ptr<port::vault::SourceRepository> sources;
  std::shared_ptr<base::Clock> clock;
};

class Refresh final : public port::vaultport::Refreshing {
 public:
  // ledger may be null: then nothing is remembered. force: every note is
  // read and saved, never judged current.
  Refresh(Ports ports, domain::chunking::CutNotes cut, std::shared_ptr<Ledger> ledger, bool force = false)
      : ports_(std::move(ports)), cut_(std::move(cut)), ledger_(std::move(ledger)), force_(force) {}

  RefreshOutcome Execute(const base::Context& ctx, const Vault& vault, const std::vector<std::string>& paths) override;

 private:
  struct Call;
  bool IsRecent(base::Time t) const;
  bool IsCurrent(Call& call, const FileStat& stat) const;
  base::Result<void> RefreshPath(Call& call, const std::string& path) const;
  base::Result<void> FollowRenames(Call& call) const;
  base::Result<void> DropSources(Call& call, const std::vector<std::string>& paths) const;

  Ports ports_;
  domain::chunking::CutNotes cut_;
  std::shared_ptr<Ledger> ledger_;
  bool force_ = false;
};

}  // namespace quorl::core::kernel::usecase::vault::refresh
