#include "core/kernel/container/window/session.h"

#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace quorl::core::kernel::container::window {

namespace {

using windowsession::Vault;
namespace follow = usecase::vault::follow;

class WindowPages final : public windowsession::Pages {
 public:
  explicit WindowPages(std::shared_ptr<adapter::window::windowsvc::Window> window) : window_(std::move(window)) {}
  bool RequestFlush(const base::Context& ctx) override { return window_->RequestFlush(ctx); }
  void CancelFlush() override { window_->CancelFlush(); }
  bool IsQuestionOpen() override { return window_->IsQuestionOpen(); }

 private:
  std::shared_ptr<adapter::window::windowsvc::Window> window_;
};

class GateWrites final : public windowsession::Writes {
 public:
  explicit GateWrites(std::shared_ptr<adapter::window::gate::Writes> writes) : writes_(std::move(writes)) {}
  base::Signal Seal() override { return writes_->Seal(); }
  void Open() override { writes_->Open(); }

 private:
  std::shared_ptr<adapter::window::gate::Writes> writes_;
};

class GateDoor final : public windowsession::Door {
 public:
  explicit GateDoor(std::shared_ptr<adapter::window::gate::Gate> gate) : gate_(std::move(gate)) {}
  void Close() override { gate_->Close(); }

 private:
  std::shared_ptr<adapter::window::gate::Gate> gate_;
};

class WindowTasks final : public windowsession::TaskList {
 public:
  explicit WindowTasks(std::shared_ptr<adapter::window::windowsvc::Window> window) : window_(std::move(window)) {}
  void AddTask(windowsession::Task task) override { window_->AddTask(std::move(task)); }
  void RemoveTask(const std::string& id) override { window_->RemoveTask(id); }

 private:
  std::shared_ptr<adapter::window::windowsvc::Window> window_;
};

// The tasks of one running vault; joined at the latest when the last
// reference goes.
class VaultTasks {
 public:
  explicit VaultTasks(base::CancelFunc cancel) : cancel_(std::move(cancel)) {}
  VaultTasks(const VaultTasks&) = delete;
  VaultTasks& operator=(const VaultTasks&) = delete;
  ~VaultTasks() {
    cancel_();
    Wait();
  }

  void Go(std::function<void()> task) {
    std::lock_guard lock(mu_);
    threads_.emplace_back(std::move(task));
  }
  void Cancel() { cancel_(); }
  void Wait() {
    std::lock_guard lock(mu_);
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  base::CancelFunc cancel_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

class PassRunner final : public windowsession::VaultRunner {
 public:
  explicit PassRunner(RunnerParts parts) : parts_(std::move(parts)) {}

  std::shared_ptr<windowsession::IndexSession> OpenIndexSession(const Vault& vault) override {
    return std::shared_ptr<windowsession::IndexSession>(parts_.worker->NewSession(vault));
  }

  std::shared_ptr<windowsession::RunningVault> Build(const base::Context& ctx, const Vault& vault, bool rebuild,
                                                     std::shared_ptr<windowsession::IndexSession> index) override {
    // The request that shows a vault does not stop the vault's work by ending.
    auto [vault_ctx, cancel] = base::WithCancel(base::WithoutCancel(ctx));
    auto tasks = std::make_shared<VaultTasks>(cancel);
    parts_.diag->AddTask(windowsession::Task{.ID = usecase::indexing::kWalkTaskID, .Title = "Indexing the vault"});

    StartedPasses started = parts_.passes(vault_ctx, vault, rebuild, Changed(), Failed());
    if (started.Unwatched) {
      parts_.diag->Say("not watching %s: %v\n", vault.Name, started.Unwatched);
      parts_.runtime->SetWatchError(started.Unwatched.Message());
    }
    tasks->Go([run = started.Run, unwatched = started.Unwatched, ctx = vault_ctx, runtime = parts_.runtime] {
      if (run) run(ctx);
      if (!unwatched && !ctx.Done()) runtime->SetWatchError("the watch stopped");
    });
    tasks->Go([index, read = started.Read, ctx = vault_ctx, rebuild] {
      if (index) index->Run(ctx, rebuild, read);
    });
    if (started.Publish) started.Publish();
    return std::make_shared<windowsession::RunningVault>(windowsession::RunningVault{
        .retire = started.Retire,
        .cancel = [tasks] { tasks->Cancel(); },
        .wait = [tasks] { tasks->Wait(); },
    });
  }

 private:
  // Each change found goes to the pages and wakes the worker for it.
  follow::ChangedFunc Changed() const {
    return [worker = parts_.worker, changes = parts_.changes](const follow::VaultChanges& found) {
      std::vector<std::string> paths = found.Paths;
      paths.insert(paths.end(), found.Assets.begin(), found.Assets.end());
      if (changes) changes(windowsession::Change{.Paths = paths, .ShouldReload = found.ShouldReload});
      worker->ClearSkips(paths);
      if (found.ShouldReload || !found.Assets.empty()) worker->WakeSources();
      if (found.ShouldReload || !found.Paths.empty()) worker->WakeNotes();
    };
  }

  // A pass that worked clears the failure shown before.
  follow::ErrorHandler Failed() const {
    return [runtime = parts_.runtime](const base::Error& err) { runtime->SetError(err ? err.Message() : ""); };
  }

  RunnerParts parts_;
};

class IndexEvents final : public usecase::indexing::Events {
 public:
  IndexEvents(std::shared_ptr<windowsession::Runtime> runtime, std::shared_ptr<const windowsession::Diagnostics> diag)
      : runtime_(std::move(runtime)), diag_(std::move(diag)) {}

  void FinishTask(const std::string& id) override { diag_->RemoveTask(id); }
  void ReportError(const base::Error& err) override { runtime_->SetError(err.Message()); }
  void ReportNotes(const Vault& vault, int64_t notes) override {
    diag_->Say("%s: %d notes\n", vault.Name, notes);
    runtime_->SetReady(true);
  }
  void ReportTask(windowsession::Task task) override { diag_->AddTask(std::move(task)); }
  void ReportTexts(const Vault& vault, const usecase::indexing::IndexResult& counts) override {
    diag_->Say("%s: %d file texts, %d chunks\n", vault.Name, counts.Extracted, counts.Chunks);
  }

 private:
  std::shared_ptr<windowsession::Runtime> runtime_;
  std::shared_ptr<const windowsession::Diagnostics> diag_;
};

}  // namespace

std::shared_ptr<windowsession::Pages> NewPages(std::shared_ptr<adapter::window::windowsvc::Window> window) {
  return std::make_shared<WindowPages>(std::move(window));
}

std::shared_ptr<windowsession::Writes> NewWrites(std::shared_ptr<adapter::window::gate::Writes> writes) {
  return std::make_shared<GateWrites>(std::move(writes));
}

std::shared_ptr<windowsession::Door> NewDoor(std::shared_ptr<adapter::window::gate::Gate> gate) {
  return std::make_shared<GateDoor>(std::move(gate));
}

std::shared_ptr<windowsession::TaskList> NewSessionTasks(std::shared_ptr<adapter::window::windowsvc::Window> window) {
  return std::make_shared<WindowTasks>(std::move(window));
}

windowsession::Changes NewChanges(const adapter::window::notices::Notices& notices) {
  return [&notices](const windowsession::Change& change) { notices.ChangeEvents().Publish(change); };
}

VaultPasses NewVaultPasses(follow::VaultOpener opener, std::shared_ptr<follow::CurrentRefresh> current) {
  return [opener = std::move(opener), current = std::move(current)](
             const base::Context& ctx, const Vault& vault, bool rebuild, follow::ChangedFunc changed,
             follow::ErrorHandler failed) {
    follow::VaultOpener once = opener;
    once.ShouldRebuild = rebuild;
    std::shared_ptr<follow::OpenVault> open = once.Begin(ctx, vault, std::move(changed), std::move(failed));
    StartedPasses started;
    started.Read = [open](const base::Context& c, const port::vaultport::ScanProgress&) {
      return open->Read(c, nullptr);
    };
    started.Run = [open](const base::Context& c) { open->Run(c); };
    started.Unwatched = open->GetUnwatchedReason();
    if (current) {
      started.Publish = [current, refresh = once.GetRefresh()] { current->Publish(refresh); };
      started.Retire = [current] { current->Retire(); };
    }
    return started;
  };
}

std::shared_ptr<windowsession::VaultRunner> NewVaultRunner(RunnerParts parts) {
  return std::make_shared<PassRunner>(std::move(parts));
}

std::shared_ptr<usecase::indexing::Events> NewIndexEvents(std::shared_ptr<windowsession::Runtime> runtime,
                                                          std::shared_ptr<const windowsession::Diagnostics> diag) {
  return std::make_shared<IndexEvents>(std::move(runtime), std::move(diag));
}

WindowSession NewWindowSession(SessionParts parts) {
  WindowSession w;
  w.runtime = parts.runtime;
  w.guard = std::make_shared<windowsession::Guard>();
  w.session = std::make_shared<windowsession::Session>(parts.runtime, parts.runner, parts.recorded, parts.diag,
                                                       parts.embedder_error);
  w.flush = std::make_shared<windowsession::PageFlush>(parts.pages, parts.writes);
  w.show = std::make_shared<windowsession::ShowVault>(w.guard, parts.identity, w.flush, parts.changes, w.session,
                                                      parts.clock);
  w.switch_vault = std::make_shared<windowsession::SwitchVault>(w.show, parts.plugins, parts.tabs, parts.show_tabs);
  w.user = std::make_shared<windowsession::UserSwitch>(w.switch_vault);
  w.start = std::make_shared<windowsession::StartWindow>(parts.diag, parts.embedder_error, parts.follow, w.session,
                                                         parts.is_rebuilding);
  w.rebuild = std::make_shared<windowsession::RebuildSession>(w.guard, w.session);
  w.flush_pending = std::make_shared<windowsession::FlushPending>(w.guard, w.flush);
  w.close = std::make_shared<windowsession::CloseWindow>(parts.door, std::move(parts.closers), w.session);
  return w;
}

}  // namespace quorl::core::kernel::container::window
