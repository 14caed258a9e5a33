/*
 * Moves a window from one vault to another and, at the end, to its close. A switch gets an
 * admission from the guard, takes the switching lock, has the pages flush, seals their writes, and
 * then lets the session stop the old work and start the new. A restart takes just the switching
 * lock, and a flush before close takes just the admission. The admission state has its own short
 * lock, which is never held while waiting, because the holder being waited for needs it to let go.
 */
#include "core/kernel/usecase/windowsession/session.h"

#include <mutex>
#include <thread>
#include <utility>

#include "core/kernel/usecase/windowsession/scoped.h"

namespace quorl::core::kernel::usecase::windowsession {

namespace {

// The indexing tasks a vault's work shows; cleared when another vault starts.
constexpr const char* kIndexingTaskIDs[] = {
    usecase::indexing::kWalkTaskID,
    usecase::indexing::kTextsTaskID,
    usecase::indexing::kVectorsTaskID,
    kSearchByWordsTaskID,
};

}  // namespace

// ---- Diagnostics ----

void Diagnostics::Write(std::string_view line) const {
  if (!out_) return;
  base::Result<void> written = out_->WriteLine(line);
  if (written) return;
  // Goes straight to the task list, since reporting the failure through Say would lead back to the
  // output that just failed.
  AddTask(Task{.ID = kDiagnosticsTaskID, .Title = kDiagnosticsTaskTitle, .Error = written.error().Message()});
}

void Diagnostics::AddTask(Task task) const {
  if (tasks_) tasks_->AddTask(std::move(task));
}

void Diagnostics::RemoveTask(const std::string& id) const {
  if (tasks_) tasks_->RemoveTask(id);
}

Task NoVectorsTask(const base::Error& why) {
  // Shares its ID with the vector indexing task, so ResetStatus removes it along with the others.
  return Task{.ID = usecase::indexing::kVectorsTaskID, .Title = kIndexingTitle, .Error = why.Message()};
}

// ---- Guard ----

base::Result<void> Guard::TryBegin() {
  std::unique_lock lock(mu_);
  // A user action always pre-empts a plugin's open and waits until it let go.
  while (plugin_open_) {
    // The copied pointer keeps the open alive after the lock is dropped. The lock must be dropped,
    // because the open's finish takes it before firing end. The loop checks again afterwards,
    // since another plugin open may have been admitted in between.
    std::shared_ptr<PluginOpen> open = plugin_open_;
    lock.unlock();
    open->cancel(ErrUserTookOver());
    (void)open->end.Wait(base::Context::Background());
    lock.lock();
  }
  // Closing is tested before busy because FlushPending tells the two errors apart and takes only
  // this one as success.
  if (closing_) return base::Fail(ErrWindowClosing());
  if (busy_) return base::Fail(ErrWindowFlushing());
  busy_ = true;
  return base::Ok();
}

base::Result<PluginAdmission> Guard::TryBeginPluginOpen(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  if (closing_) return base::Fail(ErrWindowClosing());
  if (busy_) return base::Fail(ErrWindowFlushing());
  auto [open_ctx, cancel] = base::WithCancelCause(ctx);
  auto open = std::make_shared<PluginOpen>(PluginOpen{.cancel = cancel, .end = base::Signal()});
  busy_ = true;
  plugin_open_ = open;
  // Both fields are cleared before end fires, so a user action woken by the signal finds the guard
  // free instead of the open it waited for.
  base::Hold finish([this, open] {
    {
      std::lock_guard inner(mu_);
      busy_ = false;
      if (plugin_open_ == open) plugin_open_.reset();
    }
    open->cancel(base::Error());
    open->end.Fire();
  });
  return PluginAdmission{.ctx = open_ctx, .open = open, .finish = std::move(finish)};
}

base::Result<SwitchAdmission> Guard::TryBeginSwitch(const std::shared_ptr<PluginOpen>& open) {
  bool inside = false;
  {
    std::lock_guard lock(mu_);
    inside = open && open == plugin_open_;
  }
  // The plugin open already holds busy_, and its own finish frees it, so the hold here is empty.
  // Calling TryBegin instead would cancel this very open and then wait for an end that cannot come
  // while the switch runs. An open that is no longer the recorded one is admitted like a user's
  // switch.
  if (inside) return SwitchAdmission{.end = base::Hold(), .is_inside_plugin_open = true};
  QUORL_RETURN_IF_ERROR(TryBegin());
  return SwitchAdmission{.end = base::Hold([this] { EndKeepOpen(); }), .is_inside_plugin_open = false};
}

bool Guard::IsClosed() {
  std::lock_guard lock(mu_);
  return closing_;
}

void Guard::EndKeepOpen() {
  std::lock_guard lock(mu_);
  // Leaves closing_ as it is, unlike End, which overwrites it.
  busy_ = false;
}

void Guard::End(bool closing) {
  std::lock_guard lock(mu_);
  busy_ = false;
  closing_ = closing;
}

// ---- PageFlush ----

bool PageFlush::Execute(const base::Context& ctx) const {
  // The pages are asked before the seal, so that the edits they flush can still be written.
  if (!pages_.RequestFlush(ctx)) return false;
  // The writes in flight finish whatever the caller's time limit says: a
  // half-finished write must not race the vault's stop.
  base::Signal idle = writes_.Seal();
  (void)idle.Wait(base::Context::Background());
  return true;
}

// ---- Session ----

Session::Session(std::shared_ptr<Runtime> runtime, std::unique_ptr<VaultRunner> runner,
                 std::shared_ptr<port::vault::VaultRecorder> recorded, std::shared_ptr<const Diagnostics> diag,
                 base::Error embedder_error)
    : runtime_(std::move(runtime)),
      runner_(std::move(runner)),
      recorded_(std::move(recorded)),
      diag_(diag ? std::move(diag) : std::make_shared<const Diagnostics>(nullptr, nullptr)),
      embedder_error_(std::move(embedder_error)) {}

Session::~Session() { StopVault(); }

void Session::StartVault(const base::Context& ctx, const Vault& vault, bool rebuild) {
  // Without an ID there is nothing to scan or record, so no runner is involved and the window
  // counts as ready at once.
  if (vault.ID.empty()) {
    runtime_->SetVault(vault);
    runtime_->SetReady(true);
    return;
  }
  std::shared_ptr<indexing::VaultSession> index = runner_->OpenIndexSession(vault);
  runtime_->SetVault(vault);
  if (recorded_) {
    // A failed record is only reported; the vault opens all the same.
    if (base::Result<void> r = recorded_->RecordOpened(vault.ID); !r) {
      diag_->Say("not recording %s as the vault opened: %v\n", vault.Name, r.error());
    }
  }
  // Replaces whatever was stored without stopping it, so earlier work must have gone through
  // StopVault first.
  running_.store(runner_->Build(ctx, vault, rebuild, std::move(index)));
}

void Session::StopVault() {
  // Taking the pointer out in one step means each running vault is stopped once; the destructor
  // finds nothing left to do after an earlier stop.
  std::shared_ptr<RunningVault> running = running_.exchange(nullptr);
  if (!running) return;
  running->Retire();
  // Must come before Wait, which would otherwise wait for tasks that nobody told to end.
  running->Cancel();
  running->Wait();
}

void Session::ResetStatus() {
  runtime_->SetReady(false);
  runtime_->SetError("");
  runtime_->SetWatchError("");
  for (const char* id : kIndexingTaskIDs) diag_->RemoveTask(id);
  // The loop above has just removed this task too, and its cause lasts as long as the session, so
  // it is put back.
  if (embedder_error_) diag_->AddTask(NoVectorsTask(embedder_error_));
}

// ---- ShowVault ----

ShowVault::ShowVault(Guard& guard, std::unique_ptr<const port::vault::IdentityCheck> identity, const PageFlush& flush,
                     const port::window::PageNotices* notices, Session& session, std::shared_ptr<base::Clock> clock)
    : guard_(guard),
      identity_(std::move(identity)),
      flush_(flush),
      notices_(notices),
      session_(session),
      clock_(clock ? std::move(clock) : std::make_shared<base::RealClock>()) {}

base::Result<void> ShowVault::Execute(const base::Context& ctx, const Vault& vault,
                                      const std::shared_ptr<PluginOpen>& open) const {
  if (session_.GetCurrentVault().ID == vault.ID) return base::Ok();
  if (identity_) QUORL_RETURN_IF_ERROR(identity_->Execute(vault));
  // The admission is given back on every way out, after the switching lock.
  QUORL_ASSIGN_OR_RETURN(SwitchAdmission admission, guard_.TryBeginSwitch(open));
  std::lock_guard switching(guard_.switching);
  {
    // The pages get a few seconds; silence lets the switch go on.
    TimeLimit limit(ctx, *clock_, kSwitchFlushLimit);
    if (!flush_.Execute(limit.ctx())) return base::Fail(ErrPendingReview());
  }
  // Last point where a plugin's switch can give way to the user: the old vault still runs, and
  // only the writes sealed by the flush need reopening.
  if (admission.is_inside_plugin_open && ctx.Done()) {
    flush_.ReopenWrites();
    return base::Fail(ctx.Cause());
  }
  session_.StopVault();
  session_.ResetStatus();
  session_.StartVault(ctx, vault, false);
  // Writes stay sealed from the flush until the new vault is shown, so none starts between stop
  // and start.
  flush_.ReopenWrites();
  flush_.EndRound();
  if (notices_) notices_->PublishVaultChange(Change{.ShouldReload = true});
  return base::Ok();
}

// ---- SwitchVault ----

base::Result<void> SwitchVault::Execute(const base::Context& ctx, const Vault& vault,
                                        const std::shared_ptr<PluginOpen>& open) const {
  base::Result<void> shown = show_.Execute(ctx, vault, open);
  // Plugins hear the new path only after a successful switch, while the tabs are shown again after
  // a refused one too.
  if (shown && plugins_) plugins_->SetVaultPath(vault.Path);
  if (show_tabs_) show_tabs_->ShowOpenTabs(tabs_ ? tabs_->GetOpenTabs() : OpenTabs{});
  return shown;
}

// ---- StartWindow ----

void StartWindow::Execute(const base::Context& ctx, const Vault& vault) const {
  if (embedder_error_) {
    diag_->Say("not embedding: %v\n", embedder_error_);
    diag_->AddTask(NoVectorsTask(embedder_error_));
  }
  if (follow_) follow_->Start(ctx);
  // Only this first start passes the rebuild flag on; later switches and restarts pass false.
  session_.StartVault(ctx, vault, is_rebuilding_);
}

// ---- RebuildSession ----

void RebuildSession::Execute(const base::Context& ctx) const {
  std::lock_guard switching(guard_->switching);
  // Read under the lock, so a restart that waited for a switch restarts the vault which that
  // switch left shown.
  Vault vault = session_->GetCurrentVault();
  if (vault.ID.empty() || guard_->IsClosed()) return;
  session_->StopVault();
  session_->ResetStatus();
  session_->StartVault(ctx, vault, false);
}

// ---- FlushPending ----

bool FlushPending::Execute(const base::Context& ctx) const {
  if (base::Result<void> begun = guard_.TryBegin(); !begun) {
    // An earlier flush already succeeded; anything else holds the window.
    return base::Is(begun.error(), ErrWindowClosing());
  }
  const bool flushed = flush_.Execute(ctx);
  // Success sets closing_, so later switches are refused and a repeated flush returns true at
  // once. Failure frees the guard for another try.
  guard_.End(flushed);
  return flushed;
}

// ---- CloseWindow ----

base::Result<void> CloseWindow::Execute(const base::Context& ctx) const {
  if (door_) door_->Close();
  session_.StopVault();
  // The closers run even when the caller gave up, but not for long.
  auto [closing, cancel] = base::WithTimeout(base::WithoutCancel(ctx), kCloseLimit);
  std::vector<base::Error> errors;
  for (port::window::WindowCloser* closer : closers_) {
    if (!closer) continue;
    // A failing closer does not keep the ones after it from running.
    if (base::Result<void> closed = closer->Close(closing); !closed) errors.push_back(closed.error());
  }
  cancel();
  return base::ToResult(base::Join(std::move(errors)));
}

}  // namespace quorl::core::kernel::usecase::windowsession
