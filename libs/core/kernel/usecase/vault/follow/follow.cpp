/*
 * Opens a vault and keeps its index in step with the files. VaultOpener::Begin builds the opening
 * and starts the watch, Read then makes the first scan and catches up on paths written meanwhile,
 * and Run works through the changes the watch has queued. Publish and Retire decide which refresh
 * CurrentRefresh hands to UpdateIndex, falling back to a newly made one while none is published.
 */
#include "core/kernel/usecase/vault/follow/follow.h"

namespace quorl::core::kernel::usecase::vault::follow {

using port::vaultport::VaultEvent;

void Watch::Report(const base::Error& err) const {
  // Also called with an empty error after a step that worked, so the listener hears the outcome of
  // both kinds of step.
  if (reports_) reports_->Failed(err);
}

void Watch::Run(const base::Context& ctx) {
  for (;;) {
    auto next = changes_->Next(ctx);
    if (!next) return;
    switch (next->kind) {
      case VaultEvent::Kind::Closed:
        return;
      case VaultEvent::Kind::Lost: {
        ScanOutcome scanned = scan_.Execute(ctx, vault_);
        if (scanned.Err) {
          Report(scanned.Err);
          // Continues the outer loop: a failed step skips Changed but does not end the following.
          continue;
        }
        Report({});
        // A lost signal names no paths, so the listener is told to reload.
        if (reports_) reports_->Changed(VaultChanges{.ShouldReload = true});
        break;
      }
      case VaultEvent::Kind::Batch: {
        auto refreshed = refresh_.Execute(ctx, vault_, next->Paths);
        if (refreshed.Err) {
          Report(refreshed.Err);
          continue;
        }
        Report({});
        if (reports_) {
          reports_->Changed(VaultChanges{.Paths = refreshed.Value.GetChangedPaths(), .Assets = refreshed.Value.Assets});
        }
        break;
      }
    }
  }
}

base::Result<std::unique_ptr<Watch>> Follow::Begin(const base::Context& ctx, const Vault& vault) const {
  QUORL_ASSIGN_OR_RETURN(auto changes, watcher.WatchVault(ctx, vault));
  // The Watch binds to the parts themselves and not to this Follow, which may therefore be a local
  // of the caller.
  return std::make_unique<Watch>(refresh, scan, reports, vault, std::move(changes));
}

ScanOutcome OpenVault::Read(const base::Context& ctx, const std::function<void()>& progress) {
  // Started before the scan, so that no path written during it is missed.
  buffered_->StartRecording();
  ScanOutcome scanned = scan_->ScanWithProgress(ctx, vault_, [&](const port::vaultport::ScanResult&) {
    if (progress) progress();
  });
  // Stopped before the error check, so a failed scan does not leave the recording on.
  const std::vector<std::string> written = buffered_->StopRecording();
  if (scanned.Err) return scanned;
  auto refreshed = refresh_->Execute(ctx, vault_, written);
  // A failure from here on is reported, but the read still counts as done, since the scan
  // succeeded.
  if (refreshed.Err && reports_) reports_->Failed(refreshed.Err);
  if (repairs_) {
    if (base::Error err = repairs_->FinishRepairs(ctx, vault_); err && reports_) reports_->Failed(err);
  }
  return {scanned.Value, {}};
}

void OpenVault::Run(const base::Context& ctx) {
  if (watching_) watching_->Run(ctx);
}

void OpenVault::Publish() {
  if (current_) current_->Publish(refresh_);
}

void OpenVault::Retire() {
  if (current_) current_->Retire();
}

std::shared_ptr<OpenVault> VaultOpener::Begin(const base::Context& ctx, const Vault& vault,
                                              std::shared_ptr<FollowReports> reports) const {
  auto rebuilding = scan->Rebuilding(ShouldRebuild);
  auto open = std::make_shared<OpenVault>(Buffered, Refresh, rebuilding, vault, reports);
  open->repairs_ = Repairs;
  open->current_ = current;
  // The loop borrows the opening's parts; the opening owns the loop.
  const Follow follow{*watcher, *open->refresh_, *open->scan_, open->reports_.get()};
  auto watch = follow.Begin(ctx, vault);
  if (watch) {
    open->watching_ = std::move(*watch);
  } else {
    // A failed watch does not fail the opening: Read still works and Run returns at once.
    open->unwatched_ = watch.error();
  }
  return open;
}

std::shared_ptr<port::vaultport::Refreshing> CurrentRefresh::Get() const {
  {
    std::lock_guard lock(mu_);
    if (current_) return current_;
  }
  // Reached after the lock is released, so making a fallback does not hold up Publish or Retire.
  return fallback_ ? fallback_->NewRefresh() : nullptr;
}

void CurrentRefresh::Publish(std::shared_ptr<port::vaultport::Refreshing> refresh) {
  std::lock_guard lock(mu_);
  current_ = std::move(refresh);
}

void CurrentRefresh::Retire() {
  std::lock_guard lock(mu_);
  current_.reset();
}

std::shared_ptr<port::vault::StartedPasses> VaultOpenings::Start(const base::Context& ctx, const Vault& vault,
                                                                 bool rebuild, std::shared_ptr<FollowReports> reports) {
  VaultOpener once = make_();
  // Set after make_, so these two values replace whatever it chose.
  once.ShouldRebuild = rebuild;
  once.current = current_;
  return once.Begin(ctx, vault, std::move(reports));
}

base::Result<void> UpdateIndex::Execute(const base::Context& ctx, const Vault& vault,
                                        const std::vector<std::string>& paths) const {
  auto current = refresh();
  // Having no refresh counts as success, and the paths are not processed.
  if (!current) return base::Ok();
  return base::ToResult(current->Execute(ctx, vault, paths).Err);
}

}  // namespace quorl::core::kernel::usecase::vault::follow
