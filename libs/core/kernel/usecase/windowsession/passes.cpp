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
  VersionChangeReporter(Changes changes, std::shared_ptr<IndexSession> index)
      : changes_(std::move(changes)), index_(std::move(index)) {}

  void ReportVersionsChanged(const Vault& vault, const std::string& path) override {
    if (index_) index_->ReportVersionsChanged(vault, path);
    if (changes_) changes_(Change{.VersionPaths = {path}});
  }

 private:
  Changes changes_;
  std::shared_ptr<IndexSession> index_;
};

}  // namespace

// ---- Report hook ----

ReportFunc NewVaultReport(RecordFunc record) {
  if (!record) return {};
  return [record = std::move(record)](const Vault& vault, std::string_view message, const base::Error& err) {
    Entry entry{.Level = err || message == kVaultWatchStopped ? Level::kWarning : Level::kInfo,
                .Source = "core",
                .Message = std::string(message)};
    entry.Properties["vault"] = base::Quote(vault.ID.str());
    if (err) entry.Properties["error"] = base::Quote(err.Message());
    (void)record(std::move(entry));
  };
}

// ---- ChangeReporter ----

ChangeReporter::ChangeReporter(Changes changes, std::shared_ptr<IndexWake> wake, std::shared_ptr<TextVersions> texts,
                               std::shared_ptr<const Diagnostics> diag)
    : changes_(std::move(changes)),
      wake_(std::move(wake)),
      texts_(std::move(texts)),
      diag_(diag ? std::move(diag) : std::make_shared<const Diagnostics>(nullptr, nullptr)) {}

void ChangeReporter::ListenVersions(std::shared_ptr<IndexSession> session) const {
  if (texts_) texts_->SetListener(std::make_shared<VersionChangeReporter>(changes_, std::move(session)));
}

void ChangeReporter::CheckTexts(const base::Context& ctx, const Vault& vault,
                                const std::vector<std::string>& paths) const {
  if (!texts_) return;
  if (base::Result<void> checked = texts_->ReportFilesChanged(ctx, vault, paths); !checked) {
    diag_->Say("check the text versions of %s: %v\n", vault.Name, checked.error());
  }
}

ChangedFunc ChangeReporter::NewChangeReporter(std::shared_ptr<TriggerPasses> passes,
                                              std::function<void(const std::vector<std::string>&)> check) const {
  return [passes = std::move(passes), check = std::move(check), changes = changes_, wake = wake_](
             const std::vector<std::string>& notes, const std::vector<std::string>& others, bool everything) {
    std::vector<std::string> paths = notes;
    paths.insert(paths.end(), others.begin(), others.end());
    if (passes) {
      if (everything) {
        passes->RequestAll();
      } else {
        passes->Request(paths);
      }
    }
    // The pages hear of every report, an empty one too.
    if (changes) changes(Change{.Paths = paths, .ShouldReload = everything});
    if (check) check(paths);
    if (!wake) return;
    if (!paths.empty()) wake->ClearSkips(paths);
    if (everything || !others.empty()) wake->WakeSources();
    if (everything || !notes.empty()) wake->WakeNotes();
  };
}

// ---- PassRunner ----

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

std::shared_ptr<IndexSession> PassRunner::OpenIndexSession(const Vault& vault) {
  return parts_.new_session ? parts_.new_session(vault) : nullptr;
}

std::shared_ptr<RunningVault> PassRunner::Build(const base::Context& ctx, const Vault& vault, bool rebuild,
                                                std::shared_ptr<IndexSession> session) {
  // The request that shows a vault does not stop the vault's work by ending.
  auto [vault_ctx, cancel] = base::WithCancel(base::WithoutCancel(ctx));
  auto tasks = std::make_shared<Tasks>(cancel);
  // The vault's work ends with the program.
  if (parts_.closing) tasks->EndWith(*parts_.closing);
  parts_.reporter->ListenVersions(session);
  Started started = StartIndexing(vault_ctx, vault, rebuild, session, *tasks);
  if (started.Publish) started.Publish();
  Report(vault, kVaultOpened);
  auto closed = std::make_shared<std::once_flag>();
  return std::make_shared<RunningVault>(RunningVault{
      .retire = started.Retire,
      .cancel = [tasks] { tasks->Cancel(); },
      .wait =
          [tasks, closed, report = parts_.report, vault] {
            tasks->Wait();
            std::call_once(*closed, [&] {
              if (report) report(vault, kVaultClosed, {});
            });
          },
  });
}

Started PassRunner::StartIndexing(const base::Context& ctx, const Vault& vault, bool rebuild,
                                  const std::shared_ptr<IndexSession>& session, Tasks& tasks) const {
  parts_.diag->AddTask(Task{.ID = usecase::indexing::kWalkTaskID, .Title = "Indexing the vault"});
  LoopFunc feed = parts_.start_feed ? parts_.start_feed(ctx, vault) : LoopFunc();

  auto passes = std::make_shared<TriggerPasses>();
  auto check = [reporter = parts_.reporter, ctx, vault](const std::vector<std::string>& paths) {
    reporter->CheckTexts(ctx, vault, paths);
  };
  Reporters reporters{
      .Changed = parts_.reporter->NewChangeReporter(passes, std::move(check)),
      // A pass that worked clears the failure shown before.
      .Failed = [runtime = parts_.runtime](const base::Error& err) { runtime->SetError(err ? err.Message() : ""); },
  };
  Started started = parts_.passes(ctx, vault, rebuild, std::move(reporters));

  if (started.Unwatched) {
    parts_.diag->Say("not watching %s: %v\n", vault.Name, started.Unwatched);
    parts_.runtime->SetWatchError(started.Unwatched.Message());
    Report(vault, kVaultWatchUnavailable, started.Unwatched);
  }
  tasks.Go([run = started.Run, watched = !started.Unwatched, ctx, vault, runtime = parts_.runtime,
            report = parts_.report] {
    if (run) run(ctx);
    // Only a watch that ended by itself is news; a stopped vault ends it.
    if (watched && !ctx.Done()) {
      runtime->SetWatchError(kWatchStopped);
      if (report) report(vault, kVaultWatchStopped, {});
    }
  });
  tasks.Go([session, read = started.Read, ctx, rebuild] {
    if (session) session->Run(ctx, rebuild, read);
  });

  auto failed = [diag = parts_.diag, report = parts_.report, vault](const base::Error& err) {
    diag->Say("run the triggers of %s: %v\n", vault.Name, err);
    if (report) report(vault, kVaultTriggerFailed, err);
  };
  if (LoopFunc triggers = parts_.triggers.Start(ctx, passes, std::move(failed), vault)) {
    tasks.Go([triggers = std::move(triggers), ctx] { triggers(ctx); });
  }
  if (feed) tasks.Go([feed = std::move(feed), ctx] { feed(ctx); });
  return started;
}

// ---- IndexEvents ----

void IndexEvents::Record(Level level, std::string message, std::map<std::string, std::string> properties) const {
  if (!record_) return;
  (void)record_(Entry{.Level = level, .Source = "core", .Message = std::move(message),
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
