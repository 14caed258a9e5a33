// Opening and following a vault: its watch starts at once, a first read
// scans it into the index with progress, and the follow loop refreshes
// every batch of changed paths the watch reports and scans the whole vault
// again on a lost signal, telling the window after each step.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/port/vault/follow_reports.h"
#include "core/kernel/port/vault/note_repository.h"
#include "core/kernel/port/vault/repair_journal.h"
#include "core/kernel/port/vaultport/indexing.h"
#include "core/kernel/port/vaultport/watch.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::vault::follow {

using port::vaultport::ScanOutcome;
using shared::note::domain::Vault;

using port::vault::FollowReports;
using port::vault::VaultChanges;

// One running follow loop.
class Watch {
 public:
  // reports may be null: nobody hears.
  Watch(std::shared_ptr<port::vaultport::Refreshing> refresh, std::shared_ptr<port::vaultport::Scanning> scan,
        std::shared_ptr<FollowReports> reports, Vault vault, std::shared_ptr<port::vaultport::VaultChanges> changes)
      : refresh_(std::move(refresh)),
        scan_(std::move(scan)),
        reports_(std::move(reports)),
        vault_(std::move(vault)),
        changes_(std::move(changes)) {}

  // Runs until ctx ends or the watch closes; one batch or lost signal at a
  // time, in the order taken.
  void Run(const base::Context& ctx);

 private:
  void Report(const base::Error& err) const;

  std::shared_ptr<port::vaultport::Refreshing> refresh_;
  std::shared_ptr<port::vaultport::Scanning> scan_;
  std::shared_ptr<FollowReports> reports_;
  Vault vault_;
  std::shared_ptr<port::vaultport::VaultChanges> changes_;
};

struct Follow {
  std::shared_ptr<port::vaultport::VaultWatcher> watcher;
  std::shared_ptr<port::vaultport::Refreshing> refresh;
  std::shared_ptr<port::vaultport::Scanning> scan;
  std::shared_ptr<FollowReports> reports;  // may be null

  // Starts the vault's watch; its failure is returned unchanged.
  base::Result<std::shared_ptr<Watch>> Begin(const base::Context& ctx, const Vault& vault) const;
};

// One opening of a vault.
class OpenVault {
 public:
  OpenVault(std::shared_ptr<port::vault::WriteRecorder> buffered, std::shared_ptr<port::vaultport::Refreshing> refresh,
            std::shared_ptr<port::vaultport::ProgressScanning> scan, Vault vault,
            std::shared_ptr<FollowReports> reports)
      : buffered_(std::move(buffered)),
        refresh_(std::move(refresh)),
        scan_(std::move(scan)),
        vault_(std::move(vault)),
        reports_(std::move(reports)) {}

  // The first read: a scan with progress, then a refresh of every path the
  // refreshes wrote meanwhile, so that the later state wins; then the link
  // repairs that moves left unfinished, over the index as it is now.
  ScanOutcome Read(const base::Context& ctx, const std::function<void()>& progress);
  // The follow loop; returns at once when the watch did not start.
  void Run(const base::Context& ctx);
  // Why the watch did not start, or a null error.
  const base::Error& GetUnwatchedReason() const { return unwatched_; }

 private:
  friend class VaultOpener;
  std::shared_ptr<const port::vault::PendingRepairs> repairs_;  // null: none
  std::shared_ptr<port::vault::WriteRecorder> buffered_;
  std::shared_ptr<port::vaultport::Refreshing> refresh_;
  std::shared_ptr<port::vaultport::ProgressScanning> scan_;
  Vault vault_;
  std::shared_ptr<FollowReports> reports_;
  std::shared_ptr<Watch> watching_;
  base::Error unwatched_;
};

struct VaultOpener {
  bool ShouldRebuild = false;
  std::shared_ptr<port::vaultport::VaultWatcher> watcher;
  std::shared_ptr<port::vaultport::Rebuildable> scan;
  std::shared_ptr<port::vault::WriteRecorder> Buffered;
  std::shared_ptr<port::vaultport::Refreshing> Refresh;
  // The repairs that moves left unfinished; null: none are finished.
  std::shared_ptr<const port::vault::PendingRepairs> Repairs;

  // Starts the watch at once and prepares the opening; never fails.
  // reports may be null: nobody hears.
  std::shared_ptr<OpenVault> Begin(const base::Context& ctx, const Vault& vault,
                                   std::shared_ptr<FollowReports> reports) const;
  const std::shared_ptr<port::vaultport::Refreshing>& GetRefresh() const { return Refresh; }
};

// Makes the refresh index updates use while no vault is open.
class FallbackRefresh {
 public:
  virtual ~FallbackRefresh() = default;
  virtual std::shared_ptr<port::vaultport::Refreshing> NewRefresh() const = 0;
};

// The refresh that index updates use now: the open vault's while a vault is
// open, else a fallback. Safe to read and replace from any task.
class CurrentRefresh {
 public:
  // fallback may be null: no refresh while no vault is open.
  explicit CurrentRefresh(std::shared_ptr<const FallbackRefresh> fallback) : fallback_(std::move(fallback)) {}

  std::shared_ptr<port::vaultport::Refreshing> Get() const;
  void Publish(std::shared_ptr<port::vaultport::Refreshing> refresh);
  void Retire();

 private:
  std::shared_ptr<const FallbackRefresh> fallback_;
  mutable std::mutex mu_;
  std::shared_ptr<port::vaultport::Refreshing> current_;
};

// Runs whatever refresh is current for a list of paths.
struct UpdateIndex {
  std::function<std::shared_ptr<port::vaultport::Refreshing>()> refresh;

  base::Result<void> Execute(const base::Context& ctx, const Vault& vault, const std::vector<std::string>& paths) const;
};

}  // namespace quorl::core::kernel::usecase::vault::follow
