// The shown vault's background work: the pass runner starts the vault's
// watch, its indexing session, the trigger loop and the change-feed loop on
// one context of their own and wires the change reports between them; the
// change reporter fans each change the watch found out to the trigger
// requests, the pages, the text-version checks and the indexing worker; the
// index events turn the worker's progress into tasks, diagnostics lines, log
// entries and the ready flag; the model follower restarts the vault's work
// when the embedding model changes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/port/indexing/wake.h"
#include "core/kernel/port/plugincalls/plugincalls.h"
#include "core/kernel/port/vault/follow_reports.h"
#include "core/kernel/port/vault/passes.h"
#include "core/kernel/port/textversion/textversion.h"
#include "core/kernel/usecase/indexing/embedding.h"
#include "core/kernel/usecase/indexing/worker.h"
#include "core/kernel/usecase/windowsession/feed.h"
#include "core/kernel/usecase/windowsession/runtime.h"
#include "core/kernel/usecase/windowsession/session.h"

namespace quorl::core::kernel::usecase::windowsession {

// ---- Ports ----

// The embedding model the window follows.
class ModelSource {
 public:
  virtual ~ModelSource() = default;
  virtual usecase::indexing::Model Describe() const = 0;
  // Calls listener at each new description, with whether the model changed.
  virtual void OnModelChange(std::function<void(bool changed)> listener) = 0;
};

// What happened to a vault's work (opened, closed, watch lost, triggers
// failed).
class VaultReports {
 public:
  virtual ~VaultReports() = default;
  // err may be null.
  virtual void Report(const Vault& vault, std::string_view message, const base::Error& err) const = 0;
};

// The reports in the host log: source "core", level warning with an error or
// for "Vault watch stopped", else info; properties "vault" (the vault's
// identity quoted) and, with an error, "error" (its text quoted). Null
// record: null.
std::shared_ptr<const VaultReports> NewVaultReport(std::shared_ptr<const port::plugincalls::LogWriter> record);

// Report messages.
inline constexpr const char* kVaultOpened = "Vault opened";
inline constexpr const char* kVaultClosed = "Vault closed";
inline constexpr const char* kVaultWatchUnavailable = "Vault watch unavailable";
inline constexpr const char* kVaultWatchStopped = "Vault watch stopped";
inline constexpr const char* kVaultTriggerFailed = "Vault trigger failed";
inline constexpr const char* kWatchStopped = "the watch stopped";

// ---- Change reports ----

class ChangeReporter {
 public:
  // notices, wake and texts may be null; notices outlives the reporter.
  ChangeReporter(const port::window::PageNotices* notices, std::shared_ptr<port::indexing::IndexWake> wake,
                 std::shared_ptr<port::textversion::VersionChecks> texts, std::shared_ptr<const Diagnostics> diag);

  // Makes the session the listener of the text versions: a version change
  // recuts the text and tells the pages.
  void ListenVersions(std::shared_ptr<indexing::VaultSession> session) const;
  // Checks the text versions of changed files; a failure is printed only.
  void CheckTexts(const base::Context& ctx, const Vault& vault, const std::vector<std::string>& paths) const;
  // The reports of one running vault: each change goes to the trigger
  // requests, the pages, the text checks under ctx and the worker, in that
  // order; a failure (or its clearing) goes to failures, which may be null.
  // Shared with the watch's own threads, which report until they end.
  std::shared_ptr<port::vault::FollowReports> NewChangeReporter(std::shared_ptr<TriggerPasses> passes, const base::Context& ctx,
                                                 const Vault& vault, std::shared_ptr<Runtime> failures) const;

 private:
  const port::window::PageNotices* notices_;
  // Shared: each running vault's reports copy the reporter, and use these
  // on the watch's threads until they end.
  std::shared_ptr<port::indexing::IndexWake> wake_;
  std::shared_ptr<port::textversion::VersionChecks> texts_;
  std::shared_ptr<const Diagnostics> diag_;
};

// ---- Pass runner ----

// A vault's scan and watch, started, and what starts them.
using port::vault::StartedPasses;
using port::vault::VaultPasses;

// The runner owns the reporter and the passes; the runtime, the diagnostics
// and the report are shared with the vault's tasks, which run on their own
// threads and hold them until they end, and the sessions are the worker's.
struct PassRunnerParts {
  std::shared_ptr<Runtime> runtime;                // required: the failures
  std::shared_ptr<const Diagnostics> diag;         // required
  std::optional<base::Context> closing;            // the program's; its end stops the vault's work
  std::shared_ptr<indexing::VaultSessions> sessions;  // null: no index session
  std::unique_ptr<const ChangeReporter> reporter;  // required
  std::unique_ptr<VaultPasses> passes;             // required
  TriggerSource triggers;
  std::optional<FeedEvents> feed;                  // none: no change-feed loop
  std::shared_ptr<const VaultReports> report;      // may be null
};

class PassRunner final : public VaultRunner {
 public:
  explicit PassRunner(PassRunnerParts parts);

  std::shared_ptr<indexing::VaultSession> OpenIndexSession(const Vault& vault) override;
  std::shared_ptr<RunningVault> Build(const base::Context& ctx, const Vault& vault, bool rebuild,
                                      std::shared_ptr<indexing::VaultSession> session) override;

 private:
  class Tasks;
  std::shared_ptr<StartedPasses> StartIndexing(const base::Context& ctx, const Vault& vault, bool rebuild,
                                               const std::shared_ptr<indexing::VaultSession>& session, Tasks& tasks) const;
  void Report(const Vault& vault, std::string_view message, const base::Error& err = {}) const {
    if (parts_.report) parts_.report->Report(vault, message, err);
  }

  PassRunnerParts parts_;
};

// ---- Index events ----

class IndexEvents final : public usecase::indexing::Events {
 public:
  // record may be null.
  IndexEvents(std::shared_ptr<Runtime> runtime, std::shared_ptr<const Diagnostics> diag,
              std::shared_ptr<const port::plugincalls::LogWriter> record = nullptr)
      : runtime_(std::move(runtime)), diag_(std::move(diag)), record_(std::move(record)) {}

  void FinishTask(const std::string& id) override { diag_->RemoveTask(id); }
  void ReportError(const base::Error& err) override;
  void ReportNotes(const Vault& vault, int64_t notes) override;
  void ReportTask(Task task) override { diag_->AddTask(std::move(task)); }
  void ReportTexts(const Vault& vault, const usecase::indexing::IndexResult& counts) override;

 private:
  void Record(domain::logs::Level level, std::string message, std::map<std::string, std::string> properties) const;

  // Shared with the window: the worker reports on its own thread.
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<const Diagnostics> diag_;
  std::shared_ptr<const port::plugincalls::LogWriter> record_;
};

// ---- Model follower ----

class FollowModel final : public port::window::ModelFollowing {
 public:
  // model and wake may be null.
  FollowModel(std::shared_ptr<ModelSource> model, std::shared_ptr<port::indexing::IndexWake> wake,
              std::shared_ptr<usecase::indexing::ModelRecorder> recorder, std::shared_ptr<const RebuildSession> rebuild)
      : model_(std::move(model)), wake_(std::move(wake)), recorder_(std::move(recorder)), rebuild_(std::move(rebuild)) {}

  // Each new description is recorded and wakes the worker; a changed model
  // also restarts the shown vault's work under ctx.
  void Start(const base::Context& ctx) const override;

 private:
  // Shared: the model source keeps the callback that holds these.
  std::shared_ptr<ModelSource> model_;
  std::shared_ptr<port::indexing::IndexWake> wake_;
  std::shared_ptr<usecase::indexing::ModelRecorder> recorder_;
  std::shared_ptr<const RebuildSession> rebuild_;
};

}  // namespace quorl::core::kernel::usecase::windowsession
