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
#include "core/kernel/port/vault/passes.h"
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
  // refresh, scan and reports (null: nobody hears) outlive the loop: the
  // opening that started it lends them.
  Watch(port::vaultport::Refreshing& refresh, port::vaultport::Scanning& scan, FollowReports* reports, Vault vault,
        std::shared_ptr<port::vaultport::VaultChanges> changes)
      : refresh_(refresh), scan_(scan), reports_(reports), vault_(std::move(vault)), changes_(std::move(changes)) {}

  // Runs until ctx ends or the watch closes; one batch or lost signal at a
  // time, in the order taken.
  void Run(const base::Context& ctx);

 private:
  void Report(const base::Error& err) const;

  port::vaultport::Refreshing& refresh_;
  port::vaultport::Scanning& scan_;
  FollowReports* reports_;
  Vault vault_;
  // Shared with the watcher that fills it from its own thread.
  std::shared_ptr<port::vaultport::VaultChanges> changes_;
};

// Lent: each part outlives the loops it begins.
struct Follow {
  port::vaultport::VaultWatcher& watcher;
  port::vaultport::Refreshing& refresh;
  port::vaultport::Scanning& scan;
  FollowReports* reports = nullptr;  // may be null

  // Starts the vault's watch; its failure is returned unchanged.
  base::Result<std::unique_ptr<Watch>> Begin(const base::Context& ctx, const Vault& vault) const;
};

class CurrentRefresh;

// One opening of a vault, as the window's pass runner drives it too.
class OpenVault final : public port::vault::StartedPasses {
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
  // The first read without progress.
  ScanOutcome ReadNotes(const base::Context& ctx) override { return Read(ctx, nullptr); }
  // The follow loop; returns at once when the watch did not start.
  void Run(const base::Context& ctx) override;
  // Why the watch did not start, or a null error.
  const base::Error& GetUnwatchedReason() const { return unwatched_; }
  base::Error Unwatched() const override { return unwatched_; }
  // Makes the opening's refresh the current one, and withdraws it again;
  // neither does anything when the opener named no current refresh.
  void Publish() override;
  void Retire() override;

 private:
  friend class VaultOpener;
  // Shared with the opener, which lends the same parts to every opening of
  // the vault; the refresh also with the index updates once published.
  std::shared_ptr<const port::vault::PendingRepairs> repairs_;  // null: none
  std::shared_ptr<port::vault::WriteRecorder> buffered_;
  std::shared_ptr<port::vaultport::Refreshing> refresh_;
  std::shared_ptr<port::vaultport::ProgressScanning> scan_;
  Vault vault_;
  // Shared with the window's pass runner, which hears them on its thread.
  std::shared_ptr<FollowReports> reports_;
  std::unique_ptr<Watch> watching_;
  base::Error unwatched_;
  // Shared with the opener and the index updates; null: none.
  std::shared_ptr<CurrentRefresh> current_;
};

// Its parts are shared with every opening it begins, which keeps them while
// its loop runs on the pass runner's thread.
struct VaultOpener {
  bool ShouldRebuild = false;
  std::shared_ptr<port::vaultport::VaultWatcher> watcher;
  std::shared_ptr<port::vaultport::Rebuildable> scan;
  std::shared_ptr<port::vault::WriteRecorder> Buffered;
  std::shared_ptr<port::vaultport::Refreshing> Refresh;
  // The repairs that moves left unfinished; null: none are finished.
  std::shared_ptr<const port::vault::PendingRepairs> Repairs;
  // Where its openings publish their refresh (shared with the index
  // updates that read it, which outlive any one opening); null: nowhere.
  std::shared_ptr<CurrentRefresh> current;

  // Starts the watch at once and prepares the opening; never fails.
  // reports may be null: nobody hears.
  std::shared_ptr<OpenVault> Begin(const base::Context& ctx, const Vault& vault,
                                   std::shared_ptr<FollowReports> reports) const;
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
  // fallback may be null: no refresh while no vault is open; the refresh is
  // its only owner.
  explicit CurrentRefresh(std::unique_ptr<const FallbackRefresh> fallback) : fallback_(std::move(fallback)) {}

  std::shared_ptr<port::vaultport::Refreshing> Get() const;
  void Publish(std::shared_ptr<port::vaultport::Refreshing> refresh);
  void Retire();

 private:
  std::unique_ptr<const FallbackRefresh> fallback_;
  mutable std::mutex mu_;
  // Shared: an index update on another task keeps the refresh it got while
  // a new one replaces it.
  std::shared_ptr<port::vaultport::Refreshing> current_;
};

// The passes of a vault opener that make gives at each start (so that the
// opener is built as the settings say then); the refresh of the shown vault
// becomes the current one while the vault is shown. current may be null.
class VaultOpenings final : public port::vault::VaultPasses {
 public:
  VaultOpenings(std::function<VaultOpener()> make, std::shared_ptr<CurrentRefresh> current)
      : make_(std::move(make)), current_(std::move(current)) {}
  std::shared_ptr<port::vault::StartedPasses> Start(const base::Context& ctx, const Vault& vault, bool rebuild,
                                                    std::shared_ptr<FollowReports> reports) override;

 private:
  std::function<VaultOpener()> make_;
  // Shared with the index updates that read it, which outlive any opening.
  std::shared_ptr<CurrentRefresh> current_;
};

// Runs whatever refresh is current for a list of paths.
struct UpdateIndex {
  std::function<std::shared_ptr<port::vaultport::Refreshing>()> refresh;

  base::Result<void> Execute(const base::Context& ctx, const Vault& vault, const std::vector<std::string>& paths) const;
};

}  // namespace quorl::core::kernel::usecase::vault::follow
