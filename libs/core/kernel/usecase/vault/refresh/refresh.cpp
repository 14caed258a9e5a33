/*
 * Brings a batch of paths into the index in stages that share one Call record. RefreshPath sorts
 * each path into a result list and hands notes that need saving to a grouping, which saves them
 * batch by batch. After the last flush the ledger is updated, then vanished sources are paired
 * with new assets and moved, and only then are the rows of gone paths dropped. The order matters:
 * a source must be moved before its old path is cleared.
 */
#include "core/kernel/usecase/vault/refresh/refresh.h"

#include <optional>
#include <set>

#include "base/error.h"
#include "base/format.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/usecase/vault/renames/renames.h"
#include "core/kernel/usecase/vault/scan/scan.h"

namespace quorl::core::kernel::usecase::vault::refresh {
namespace {

using shared::note::domain::Note;
using shared::note::domain::SourceKind;

const SourceKind& NoteKind() {
  static const SourceKind kind(shared::note::domain::kDefaultNoteType);
  return kind;
}

}  // namespace

// Expired entries are pruned before the lookup, so a hit's note is younger than kRecent at the
// given time. The answer is a copy and stays valid after the lock is released.
std::optional<Ledger::Entry> Ledger::Get(base::Time now, const VaultID& vault, const std::string& path) {
  std::lock_guard lock(mu_);
  Prune(now);
  auto it = items_.find({vault, path});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void Ledger::Put(base::Time now, const VaultID& vault, const std::string& path, Entry entry) {
  std::lock_guard lock(mu_);
  items_[{vault, path}] = std::move(entry);
  // Pruning after the insert also removes the new entry if its note has aged past the window, say
  // because saving took 3 seconds.
  Prune(now);
}

void Ledger::Drop(const VaultID& vault, const std::string& path) {
  std::lock_guard lock(mu_);
  items_.erase({vault, path});
}

size_t Ledger::Len() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

// The caller must hold mu_. A modification time ahead of the clock gives a negative age, so such
// an entry stays until the clock has passed it by 2 seconds.
void Ledger::Prune(base::Time now) {
  std::erase_if(items_, [&](const auto& item) { return now.Sub(item.second.stat.ModTime) >= kRecent; });
}

// What one Execute gathers. ctx and vault are borrowed, so a Call must not outlive them.
struct Refresh::Call {
  const base::Context& ctx;
  const Vault& vault;
  std::shared_ptr<port::vaultport::VaultReader> reader;
  RefreshResult lists;
  // Path to the entry to store, or none to drop.
  std::map<std::string, std::optional<Ledger::Entry>> ledger;
  std::unique_ptr<scan::Grouping> batch;
};

bool Refresh::IsRecent(base::Time t) const { return ports_.clock->Now().Sub(t) < kRecent; }

// The stat must equal the indexed one; then a ledger entry is checked by hash, and without an
// entry the stat is trusted only once the note is 2 seconds old. A note written at 10.0 s and
// indexed at 11.0 s has its bytes compared at 11.5 s, but at 12.0 s its entry is pruned and the
// stat alone decides. A failed lookup or read counts as not current.
bool Refresh::IsCurrent(Call& call, const FileStat& stat) const {
  auto held = ports_.queries->GetSourcesUnder(call.ctx, call.vault.ID, stat.Path);
  if (!held) return false;
  const FileStat* found = nullptr;
  for (const auto& h : *held) {
    // The lookup also returns sources beneath the path, so both the exact path and the note kind
    // are required.
    if (h.Path == stat.Path && h.Kind == NoteKind()) {
      found = &h;
      break;
    }
  }
  if (found == nullptr || !found->IsUnchanged(stat)) return false;
  if (!ledger_) return !IsRecent(stat.ModTime);
  auto entry = ledger_->Get(ports_.clock->Now(), call.vault.ID, stat.Path);
  if (!entry) return !IsRecent(stat.ModTime);
  if (!entry->stat.IsUnchanged(stat)) return false;
  auto bytes = call.reader->Read(call.ctx, stat.Path);
  if (!bytes || shared::note::domain::HashContent(*bytes) != entry->hash) return false;
  // The clock may have passed the window since the lookup; the bytes were just confirmed, so the
  // stat is enough from now on.
  if (!IsRecent(stat.ModTime)) ledger_->Drop(call.vault.ID, stat.Path);
  return true;
}

// A path that is gone, unreadable or not a note is listed and answered with Ok, so it does not
// stop the others. Only a failing batch is returned as an error.
base::Result<void> Refresh::RefreshPath(Call& call, const std::string& path) const {
  auto stat = call.reader->StatFile(call.ctx, path);
  if (!stat) {
    if (base::Is(stat.error(), domain::vault::ErrNotANote())) {
      call.lists.LeftAlone.push_back(path);
    } else if (base::Is(stat.error(), base::ErrNotExist())) {
      call.lists.Removed.push_back(path);
    } else {
      call.lists.Unreadable.push_back(path);
    }
    return base::Ok();
  }
  if (stat->Kind != NoteKind()) {
    call.lists.Assets.push_back(path);
    return base::Ok();
  }
  if (!force_ && IsCurrent(call, *stat)) {
    call.lists.Indexed.push_back(path);
    return base::Ok();
  }
  auto bytes = call.reader->Read(call.ctx, path);
  if (!bytes) {
    // Deleted between the stat and the read: its removal has an event of
    // its own.
    if (!base::Is(bytes.error(), base::ErrNotExist())) call.lists.Unreadable.push_back(path);
    return base::Ok();
  }
  const auto size = static_cast<int64_t>(bytes->size());
  Note note = scan::ParseRead(*bytes, *stat);
  if (auto added = call.batch->Add(call.ctx, std::move(note), size); !added) {
    return base::Fail(base::Errorf("%s cannot be indexed: %w", path, added.error()));
  }
  call.lists.Indexed.push_back(path);
  if (IsRecent(stat->ModTime)) {
    call.ledger[path] = Ledger::Entry{*stat, shared::note::domain::HashContent(*bytes)};
  } else {
    // An empty value asks Execute to drop any entry left by an earlier indexing of this path.
    call.ledger[path] = std::nullopt;
  }
  return base::Ok();
}

base::Result<void> Refresh::FollowRenames(Call& call) const {
  // A rename shows up as one removed path and one new asset in the same batch, so with either list
  // empty there is nothing to hash.
  if (call.lists.Removed.empty() || call.lists.Assets.empty()) return base::Ok();
  // This refresh's index and folder, as the pairing reads them.
  class Site final : public renames::RenameSite {
   public:
    Site(const Ports& ports, Call& call) : ports_(ports), call_(call) {}
    base::Result<std::vector<FileStat>> SourcesUnder(const std::string& p) override {
      return ports_.queries->GetSourcesUnder(call_.ctx, call_.vault.ID, p);
    }
    base::Result<std::optional<domain::source::Text>> SourceText(const std::string& p) override {
      return ports_.queries->GetSourceText(call_.ctx, call_.vault.ID, p);
    }
    base::Result<FileStat> Stat(const std::string& p) override { return call_.reader->StatFile(call_.ctx, p); }
    base::Result<std::string> Hash(const std::string& p) override {
      QUORL_ASSIGN_OR_RETURN(auto file, call_.reader->Open(call_.ctx, p));
      auto hash = shared::note::domain::HashReader(*file);
      (void)file->Close();
      return hash;
    }
    base::Result<void> Move(const std::string& from, const std::string& to) override {
      return ports_.sources->MoveSources(call_.ctx, call_.vault.ID, from, to);
    }

   private:
    const Ports& ports_;
    Call& call_;
  } site(ports_, call);
  QUORL_ASSIGN_OR_RETURN(auto candidates, renames::FindRemoved(call.lists.Removed, site));
  auto moved = renames::MoveRenamed(std::move(candidates), call.lists.Assets, site);
  return base::ToResult(moved.Err);
}

// A path may be a folder: a gone d brings in d/x.pdf and d/e/y.png. RemoveSources takes one kind
// per call, hence the grouping; notes are skipped because Execute has already removed them.
base::Result<void> Refresh::DropSources(Call& call, const std::vector<std::string>& paths) const {
  std::map<SourceKind, std::vector<std::string>> by_kind;
  for (const auto& path : paths) {
    QUORL_ASSIGN_OR_RETURN(auto held, ports_.queries->GetSourcesUnder(call.ctx, call.vault.ID, path));
    for (const auto& h : held) {
      if (h.Kind != NoteKind()) by_kind[h.Kind].push_back(h.Path);
    }
  }
  for (const auto& [kind, kind_paths] : by_kind) {
    QUORL_RETURN_IF_ERROR(ports_.sources->RemoveSources(call.ctx, call.vault.ID, kind, kind_paths));
  }
  return base::Ok();
}

RefreshOutcome Refresh::Execute(const base::Context& ctx, const Vault& vault, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  auto reader = ports_.readers->Open(vault);
  if (!reader) return {{}, reader.error()};
  if (auto registered = ports_.vaults->Register(ctx, vault.ID); !registered) {
    return {{}, base::Errorf("the index cannot record the vault %s: %w", vault.Name, registered.error())};
  }
  // Each batch is cut and saved as it closes.
  class CutAndSave final : public scan::BatchWriter {
   public:
    CutAndSave(const Refresh& refresh, const Vault& vault) : refresh_(refresh), vault_(vault) {}
    base::Result<void> Write(const base::Context& c, std::vector<Note>& notes) override {
      return refresh_.ports_.notes->Save(c, vault_.ID, refresh_.cut_.Execute(notes));
    }

   private:
    const Refresh& refresh_;
    const Vault& vault_;
  } save(*this, vault);
  Call call{ctx, vault, *reader, {}, {}, nullptr};
  call.batch = std::make_unique<scan::Grouping>(save);
  // Moves the gathered lists out, so it must be the last use of call.
  auto fail = [&](base::Error err) { return RefreshOutcome{std::move(call.lists), std::move(err)}; };

  for (const auto& path : paths) {
    if (ctx.Done()) return fail(ctx.Err());
    if (auto done = RefreshPath(call, path); !done) return fail(done.error());
  }
  if (auto flushed = call.batch->Flush(ctx); !flushed) {
    return fail(base::Errorf("the notes of %s cannot be indexed: %w", vault.Name, flushed.error()));
  }
  // Entries wait for a successful flush. Stored earlier, one could vouch for a second write of
  // equal size and time that was never saved.
  if (ledger_) {
    const base::Time now = ports_.clock->Now();
    for (auto& [path, entry] : call.ledger) {
      if (entry) {
        ledger_->Put(now, vault.ID, path, std::move(*entry));
      } else {
        ledger_->Drop(vault.ID, path);
      }
    }
  }
  if (auto followed = FollowRenames(call); !followed) {
    return fail(base::Errorf("the renamed notes of %s cannot be tracked: %w", vault.Name, followed.error()));
  }
  std::vector<std::string> gone = call.lists.Removed;
  // Paths the vault does not hold lose their index rows too, just like removed ones.
  gone.insert(gone.end(), call.lists.LeftAlone.begin(), call.lists.LeftAlone.end());
  if (auto removed = ports_.notes->Remove(ctx, vault.ID, gone); !removed) {
    return fail(base::Errorf("the removed notes of %s cannot be removed from the index: %w", vault.Name,
                             removed.error()));
  }
  if (auto dropped = DropSources(call, gone); !dropped) {
    return fail(base::Errorf("the sources of the removed notes of %s cannot be removed from the index: %w",
                             vault.Name, dropped.error()));
  }
  return {std::move(call.lists), {}};
}

}  // namespace quorl::core::kernel::usecase::vault::refresh
