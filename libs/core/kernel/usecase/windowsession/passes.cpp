#include "core/kernel/usecase/windowsession/passes.h"

#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/format.h"

namespace quorl::core::kernel::usecase::windowsession {

namespace {

using domain::logs::Entry;
using domain::logs::Level;

// Tells the pages and the index session of a text version that changed.
class VersionChangeReporter final : public port::textversion::VersionListener {
 public:
  VersionChangeReporter(const port::window::PageNotices* notices, std::shared_ptr<indexing::VaultSession> index)
      : notices_(notices), index_(std::move(index)) {}

  void ReportVersionsChanged(const Vault& vault, const std::string& path) override {
    if (index_) index_->ReportVersionsChanged(vault, path);
    if (notices_) notices_->PublishVaultChange(Change{.VersionPaths = {path}});
  }

 private:
  const port::window::PageNotices* notices_;
  std::shared_ptr<indexing::VaultSession> index_;
};

class VaultLog final : public VaultReports {
 public:
  explicit VaultLog(std::shared_ptr<const port::plugincalls::LogWriter> record) : record_(std::move(record)) {}
  void Report(const Vault& vault, std::string_view message, const base::Error& err) const override {
    Entry entry{.Level = err || message == kVaultWatchStopped ? Level::kWarning : Level::kInfo,
                .Source = "core",
                .Message = std::string(message)};
    entry.Properties["vault"] = base::Quote(vault.ID.str());
    if (err) entry.Properties["error"] = base::Quote(err.Message());
    (void)record_->Execute(std::move(entry));
  }

 private:
  std::shared_ptr<const port::plugincalls::LogWriter> record_;
};

// One running vault's reports, as its scan and watch give them.
class RunningReports final : public port::vault::FollowReports {
 public:
  // reporter is copied: the reports may outlive it on the watch's threads.
  RunningReports(const ChangeReporter& reporter, std::shared_ptr<TriggerPasses> passes,
                 const port::window::PageNotices* notices, std::shared_ptr<port::indexing::IndexWake> wake, base::Context ctx,
                 Vault vault, std::shared_ptr<Runtime> failures)
      : reporter_(reporter),
        passes_(std::move(passes)),
        notices_(notices),
        wake_(std::move(wake)),
        ctx_(std::move(ctx)),
        vault_(std::move(vault)),
        failures_(std::move(failures)) {}

  // Changed notes, changed other files, and whether everything must be
  // considered changed.
  void Changed(const port::vault::VaultChanges& changes) override {
    std::vector<std::string> paths = changes.Paths;
    paths.insert(paths.end(), changes.Assets.begin(), changes.Assets.end());
    if (passes_) {
      if (changes.ShouldReload) {
        passes_->RequestAll();
      } else {
        passes_->Request(paths);
      }
    }
    // The pages hear of every report, an empty one too.
    if (notices_) notices_->PublishVaultChange(Change{.Paths = paths, .ShouldReload = changes.ShouldReload});
    reporter_.CheckTexts(ctx_, vault_, paths);
    if (!wake_) return;
    if (!paths.empty()) wake_->ClearSkips(paths);
    if (changes.ShouldReload || !changes.Assets.empty()) wake_->WakeSources();
    if (changes.ShouldReload || !changes.Paths.empty()) wake_->WakeNotes();
  }

  // A pass that worked clears the failure shown before.
  void Failed(const base::Error& err) override {
    if (failures_) failures_->SetError(err ? err.Message() : "");
  }

 private:
  ChangeReporter reporter_;
  std::shared_ptr<TriggerPasses> passes_;
  const port::window::PageNotices* notices_;
  std::shared_ptr<port::indexing::IndexWake> wake_;
  base::Context ctx_;
  Vault vault_;
  std::shared_ptr<Runtime> failures_;
};

}  // namespace

// ---- Report hook ----

std::shared_ptr<const VaultReports> NewVaultReport(std::shared_ptr<const port::plugincalls::LogWriter> record) {
  if (!record) return nullptr;
  return std::make_shared<const VaultLog>(std::move(record));
}

// ---- ChangeReporter ----

ChangeReporter::ChangeReporter(const port::window::PageNotices* notices, std::shared_ptr<port::indexing::IndexWake> wake,
                               std::shared_ptr<port::textversion::VersionChecks> texts, std::shared_ptr<const Diagnostics> diag)
    : notices_(notices),
      wake_(std::move(wake)),
      texts_(std::move(texts)),
      diag_(diag ? std::move(diag) : std::make_shared<const Diagnostics>(nullptr, nullptr)) {}

void ChangeReporter::ListenVersions(std::shared_ptr<indexing::VaultSession> session) const {
  if (texts_) texts_->SetListener(std::make_shared<VersionChangeReporter>(notices_, std::move(session)));
}

void ChangeReporter::CheckTexts(const base::Context& ctx, const Vault& vault,
                                const std::vector<std::string>& paths) const {
  if (!texts_) return;
  if (base::Result<void> checked = texts_->ReportFilesChanged(ctx, vault, paths); !checked) {
    diag_->Say("check the text versions of %s: %v\n", vault.Name, checked.error());
  }
}

std::shared_ptr<port::vault::FollowReports> ChangeReporter::NewChangeReporter(std::shared_ptr<TriggerPasses> passes,
                                                              const base::Context& ctx, const Vault& vault,
                                                              std::shared_ptr<Runtime> failures) const {
  return std::make_shared<RunningReports>(*this, std::move(passes), notices_, wake_, ctx, vault,
                                          std::move(failures));
}

// ---- PassRunner ----

namespace {

// One vault's work as the session stops it; the close is reported once.
template <typename Tasks>
class RunningTasks final : public RunningVault {
 public:
  RunningTasks(std::shared_ptr<StartedPasses> started, std::shared_ptr<Tasks> tasks,
               std::shared_ptr<const VaultReports> report, Vault vault)
      : started_(std::move(started)), tasks_(std::move(tasks)), report_(std::move(report)), vault_(std::move(vault)) {}
  void Retire() override { started_->Retire(); }
  void Cancel() override { tasks_->Cancel(); }
  void Wait() override {
    tasks_->Wait();
    std::call_once(closed_, [&] {
      if (report_) report_->Report(vault_, kVaultClosed, {});
    });
  }

 private:
  std::shared_ptr<StartedPasses> started_;
  std::shared_ptr<Tasks> tasks_;
  std::shared_ptr<const VaultReports> report_;
  Vault vault_;
  std::once_flag closed_;
};

}  // namespace

// The tasks of one running vault; joined at the latest when the last
// reference goes.
class PassRunner::Tasks {
 public:
  explicit Tasks(base::CancelFunc cancel) : cancel_(std::move(cancel)) {}
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  ~Tasks() {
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
    closing_ = base::DoneRegistration();
  }
  void EndWith(const base::Context& closing) {
    std::lock_guard lock(mu_);
    closing_ = closing.OnDone(cancel_);
  }

 private:
  base::CancelFunc cancel_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
  base::DoneRegistration closing_;
};

PassRunner::PassRunner(PassRunnerParts parts) : parts_(std::move(parts)) {
  if (!parts_.diag) parts_.diag = std::make_shared<const Diagnostics>(nullptr, nullptr);
}

std::shared_ptr<indexing::VaultSession> PassRunner::OpenIndexSession(const Vault& vault) {
  return parts_.sessions ? parts_.sessions->OpenSession(vault) : nullptr;
}

std::shared_ptr<RunningVault> PassRunner::Build(const base::Context& ctx, const Vault& vault, bool rebuild,
                                                std::shared_ptr<indexing::VaultSession> session) {
  // The request that shows a vault does not stop the vault's work by ending.
  auto [vault_ctx, cancel] = base::WithCancel(base::WithoutCancel(ctx));
  auto tasks = std::make_shared<Tasks>(cancel);
  // The vault's work ends with the program.
  if (parts_.closing) tasks->EndWith(*parts_.closing);
  parts_.reporter->ListenVersions(session);
  std::shared_ptr<StartedPasses> started = StartIndexing(vault_ctx, vault, rebuild, session, *tasks);
  Report(vault, kVaultOpened);
  return std::make_shared<RunningTasks<Tasks>>(std::move(started), std::move(tasks), parts_.report, vault);
}

std::shared_ptr<StartedPasses> PassRunner::StartIndexing(const base::Context& ctx, const Vault& vault, bool rebuild,
                                                         const std::shared_ptr<indexing::VaultSession>& session,
                                                         Tasks& tasks) const {
  parts_.diag->AddTask(Task{.ID = usecase::indexing::kWalkTaskID, .Title = "Indexing the vault"});
  // The tasks' functions are copied, so each loop is shared with its task.
  std::shared_ptr<VaultLoop> feed = parts_.feed ? parts_.feed->Start(ctx, vault) : nullptr;

  auto passes = std::make_shared<TriggerPasses>();
  std::shared_ptr<StartedPasses> started =
      parts_.passes->Start(ctx, vault, rebuild, parts_.reporter->NewChangeReporter(passes, ctx, vault, parts_.runtime));
  // Current before the first read begins: a write made meanwhile goes through
  // the opening's refresh, which the read records and refreshes again after
  // its scan, instead of through one the scan may overwrite.
  started->Publish();

  const base::Error unwatched = started->Unwatched();
  if (unwatched) {
    parts_.diag->Say("not watching %s: %v\n", vault.Name, unwatched);
    parts_.runtime->SetWatchError(unwatched.Message());
    Report(vault, kVaultWatchUnavailable, unwatched);
  }
  tasks.Go([started, watched = !unwatched, ctx, vault, runtime = parts_.runtime, report = parts_.report] {
    started->Run(ctx);
    // Only a watch that ended by itself is news; a stopped vault ends it.
    if (watched && !ctx.Done()) {
      runtime->SetWatchError(kWatchStopped);
      if (report) report->Report(vault, kVaultWatchStopped, {});
    }
  });
  tasks.Go([session, started, ctx, rebuild] {
    if (session) session->Run(ctx, rebuild, *started);
  });

  auto failed = [diag = parts_.diag, report = parts_.report, vault](const base::Error& err) {
    diag->Say("run the triggers of %s: %v\n", vault.Name, err);
    if (report) report->Report(vault, kVaultTriggerFailed, err);
  };
  if (std::shared_ptr<VaultLoop> triggers = parts_.triggers.Start(ctx, passes, std::move(failed), vault)) {
    tasks.Go([triggers = std::move(triggers), ctx] { triggers->Run(ctx); });
  }
  if (feed) tasks.Go([feed = std::move(feed), ctx] { feed->Run(ctx); });
  return started;
}

// ---- IndexEvents ----

void IndexEvents::Record(Level level, std::string message, std::map<std::string, std::string> properties) const {
  if (!record_) return;
  (void)record_->Execute(Entry{.Level = level, .Source = "core", .Message = std::move(message),
                      .Properties = std::move(properties)});
}

void IndexEvents::ReportError(const base::Error& err) {
  runtime_->SetError(err.Message());
  Record(Level::kError, "Vault indexing error", {{"error", base::Quote(err.Message())}});
}

void IndexEvents::ReportNotes(const Vault& vault, int64_t notes) {
  diag_->Say("%s: %d notes\n", vault.Name, notes);
  // Logged before the vault shows ready, so whoever sees it ready finds the
  // scan in the log too.
  Record(Level::kInfo, "Vault notes scanned", {{"vault", base::Quote(vault.Name)}, {"notes", std::to_string(notes)}});
  runtime_->SetReady(true);
}

void IndexEvents::ReportTexts(const Vault& vault, const usecase::indexing::IndexResult& counts) {
  diag_->Say("%s: %d file texts, %d chunks\n", vault.Name, counts.Extracted, counts.Chunks);
  Record(Level::kInfo, "Vault texts indexed",
         {{"vault", base::Quote(vault.Name)},
          {"extracted", std::to_string(counts.Extracted)},
          {"chunks", std::to_string(counts.Chunks)}});
}

// ---- FollowModel ----

void FollowModel::Start(const base::Context& ctx) const {
  if (!model_) return;
  // The source keeps the callback, so the callback holds the source weakly:
  // a strong hold would keep both alive forever.
  model_->OnModelChange([weak = std::weak_ptr<ModelSource>(model_), wake = wake_, recorder = recorder_,
                         rebuild = rebuild_, ctx](bool changed) {
    const std::shared_ptr<ModelSource> model = weak.lock();
    if (!model) return;
    usecase::indexing::Model described = model->Describe();
    if (recorder) recorder->RecordModel(described.Description, described.Recipe);
    if (wake) wake->WakeSources();
    // Vectors of the old model are no use: the vault's work starts over.
    if (changed && rebuild) rebuild->Execute(ctx);
  });
}

}  // namespace quorl::core::kernel::usecase::windowsession
