// The window session: the starting and stopping of the shown vault's
// background work, and the use cases that change which vault a window shows
// (the first start, a switch asked by the user or a plugin, a restart of the
// same vault), the flush of the pages before the window closes, and the close.
//
// A Guard admits one vault switch, flush before close or plugin vault open at
// a time; a user action pre-empts a plugin's open. Each switch and restart
// runs stop -> reset -> start while holding the guard's switching lock, and
// the runtime's vault is replaced only when the new vault starts, so between
// stop and start the window's services still see the old vault.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/hold.h"
#include "base/locked_shared.h"
#include "base/result.h"
#include "base/signal.h"
#include "core/kernel/domain/task/task.h"
#include "core/kernel/domain/window/change.h"
#include "core/kernel/domain/window/errors.h"
#include "core/kernel/domain/window/tabs.h"
#include "core/kernel/port/plugin/editor_hooks.h"
#include "core/kernel/port/vault/identity_check.h"
#include "core/kernel/port/vault/registry.h"
#include "core/kernel/port/window/closer.h"
#include "core/kernel/port/window/diagnostics.h"
#include "core/kernel/port/window/notices.h"
#include "core/kernel/port/window/open_tabs.h"
#include "core/kernel/port/window/pages.h"
#include "core/kernel/port/window/session.h"
#include "core/kernel/usecase/indexing/worker.h"
#include "core/kernel/usecase/windowsession/runtime.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::windowsession {

using domain::task::Task;
using domain::window::Change;
using domain::window::ErrPendingReview;
using domain::window::ErrUserTookOver;
using domain::window::ErrWindowClosing;
using domain::window::ErrWindowFlushing;
using domain::window::OpenTabs;
using shared::note::domain::VaultID;

// Task ids and texts the session shows.
inline constexpr const char* kDiagnosticsTaskID = "writing diagnostics";
inline constexpr const char* kDiagnosticsTaskTitle = "Writing diagnostics";
inline constexpr const char* kIndexingTitle = "Indexing";
inline constexpr const char* kSearchByWordsTaskID = "search by words only";

// How long the pages get to write their edits before a switch goes on.
inline constexpr std::chrono::seconds kSwitchFlushLimit{3};
// What every closer of the window shares.
inline constexpr std::chrono::seconds kCloseLimit{1};

// ---- Ports ----

// The running work of one shown vault, made by a VaultRunner.
class RunningVault {
 public:
  virtual ~RunningVault() = default;
  // Withdraws the vault's refresh.
  virtual void Retire() = 0;
  // Ends the vault's context.
  virtual void Cancel() = 0;
  // Returns once every task of the vault ended.
  virtual void Wait() = 0;
};

// Builds a vault's background work (watch, indexing, triggers, change feed).
class VaultRunner {
 public:
  virtual ~VaultRunner() = default;
  virtual std::shared_ptr<indexing::VaultSession> OpenIndexSession(const Vault& vault) = 0;
  // The vault's work, started on a context that ctx's end does not cancel.
  virtual std::shared_ptr<RunningVault> Build(const base::Context& ctx, const Vault& vault, bool rebuild,
                                              std::shared_ptr<indexing::VaultSession> session) = 0;
};


// ---- Diagnostics ----

class Diagnostics {
 public:
  // out may be null: lines go nowhere. Every part of the window that says
  // something shares the diagnostics, and with them the output, for as long
  // as it may write. tasks may be null.
  Diagnostics(std::shared_ptr<port::window::DiagnosticLines> out, std::shared_ptr<port::window::TaskNotices> tasks)
      : out_(std::move(out)), tasks_(std::move(tasks)) {}

  // Writes the formatted line; a failed write shows as the task
  // "writing diagnostics".
  template <base::format_internal::Formattable... Args>
  void Say(base::FormatString<Args...> format, const Args&... args) const {
    Write(base::Sprintf(format, args...));
  }
  void Write(std::string_view line) const;

  void AddTask(Task task) const;
  void RemoveTask(const std::string& id) const;

 private:
  std::shared_ptr<port::window::DiagnosticLines> out_;
  std::shared_ptr<port::window::TaskNotices> tasks_;
};

// The task that tells why the window makes no vectors.
Task NoVectorsTask(const base::Error& why);

// ---- Admission ----

// A vault open that a plugin asked for, while it runs.
struct PluginOpen {
  base::CancelCauseFunc cancel;  // cancels the open's context with a cause
  base::Signal end;              // fires once the open has let go
};

struct PluginAdmission {
  base::Context ctx;  // cancelled with ErrUserTookOver when the user pre-empts the open
  // Shared with the guard, which cancels it from the user's thread and
  // waits for its end.
  std::shared_ptr<PluginOpen> open;
  // Frees the admission once: given back by Release, or on any other way
  // out by its destructor.
  base::Hold finish;
};

struct SwitchAdmission {
  base::Hold end;  // given back on every way out of the switch
  bool is_inside_plugin_open = false;
};

class Guard {
 public:
  // Admits a vault switch or a flush before close. Pre-empts a plugin's
  // vault open and waits until that open has let go.
  base::Result<void> TryBegin();
  // Admits a plugin's vault open; never pre-empts anything.
  base::Result<PluginAdmission> TryBeginPluginOpen(const base::Context& ctx);
  // Admits a switch: inside the plugin open when open is the recorded one,
  // else as TryBegin.
  base::Result<SwitchAdmission> TryBeginSwitch(const std::shared_ptr<PluginOpen>& open);
  bool IsClosed();
  void EndKeepOpen();
  void End(bool closing);

  // Held while the shown vault's work is stopped and started again.
  std::mutex switching;

 private:
  std::mutex mu_;
  bool busy_ = false;
  bool closing_ = false;
  std::shared_ptr<PluginOpen> plugin_open_;
};

// ---- Page flush ----

class PageFlush {
 public:
  // Both outlive the flush.
  PageFlush(port::window::Pages& pages, port::window::Writes& writes) : pages_(pages), writes_(writes) {}

  // Asks the pages to flush; when they did, seals the writes and waits until
  // those in flight are over. False leaves the writes untouched.
  bool Execute(const base::Context& ctx) const;
  void ReopenWrites() const { writes_.Open(); }
  void EndRound() const { pages_.CancelFlush(); }
  bool IsQuestionOpen() const { return pages_.IsQuestionOpen(); }

 private:
  port::window::Pages& pages_;
  port::window::Writes& writes_;
};

// ---- Session ----

class Session {
 public:
  // runner: the session is its only owner. recorded: the vault list that
  // hears of each vault opened; null: none. The session keeps it, as it is
  // kept for as long as the window's routes.
  // embedder_error: why the window has no embedding source; null when it has one.
  Session(std::shared_ptr<Runtime> runtime, std::unique_ptr<VaultRunner> runner,
          std::shared_ptr<port::vault::VaultRecorder> recorded, std::shared_ptr<const Diagnostics> diag,
          base::Error embedder_error = {});
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Stops what still runs.
  ~Session();

  Vault GetCurrentVault() const { return runtime_->GetCurrentVault(); }
  const std::shared_ptr<Runtime>& GetRuntime() const { return runtime_; }
  // A vault without identity is shown at once and ready; any other gets its
  // index session, becomes the shown vault and starts its work.
  void StartVault(const base::Context& ctx, const Vault& vault, bool rebuild);
  // Retires, cancels and waits for the running vault's work; nothing when
  // none runs.
  void StopVault();
  // Clears the shown vault's status and its indexing tasks.
  void ResetStatus();

 private:
  // Shared: the indexing worker's events, on its own thread, write the same
  // runtime and diagnostics.
  std::shared_ptr<Runtime> runtime_;
  std::unique_ptr<VaultRunner> runner_;
  std::shared_ptr<port::vault::VaultRecorder> recorded_;
  std::shared_ptr<const Diagnostics> diag_;
  base::Error embedder_error_;
  base::LockedShared<RunningVault> running_;
};

// ---- Use cases ----

// Shows a vault in the window; open is the plugin open the switch runs
// inside, or null.
class VaultSwitch {
 public:
  virtual ~VaultSwitch() = default;
  virtual base::Result<void> Execute(const base::Context& ctx, const Vault& vault,
                                     const std::shared_ptr<PluginOpen>& open) const = 0;
};

class ShowVault final : public VaultSwitch {
 public:
  // guard, flush and session outlive the use case. identity may be null:
  // no folder is checked. clock times the pages' flush; null: the machine's
  // clock. notices may be null: the pages hear nothing; otherwise it
  // outlives the use case.
  ShowVault(Guard& guard, std::unique_ptr<const port::vault::IdentityCheck> identity, const PageFlush& flush,
            const port::window::PageNotices* notices, Session& session, std::shared_ptr<base::Clock> clock = nullptr);

  base::Result<void> Execute(const base::Context& ctx, const Vault& vault,
                             const std::shared_ptr<PluginOpen>& open) const override;

 private:
  Guard& guard_;
  std::unique_ptr<const port::vault::IdentityCheck> identity_;
  const PageFlush& flush_;
  const port::window::PageNotices* notices_;
  Session& session_;
  // Shared: the vault's work times its quiet spells on the same clock.
  std::shared_ptr<base::Clock> clock_;
};

class SwitchVault final : public VaultSwitch {
 public:
  // show outlives the use case. plugins hears of the shown vault's folder;
  // null: no plugin runs. tabs and show_tabs may be null (no tabs are read,
  // none shown). Those that are given outlive the use case.
  SwitchVault(const VaultSwitch& show, port::plugin::PluginVaultFolder* plugins,
              const port::window::OpenTabReports* tabs, port::window::OpenTabsShowing* show_tabs)
      : show_(show), plugins_(plugins), tabs_(tabs), show_tabs_(show_tabs) {}

  base::Result<void> Execute(const base::Context& ctx, const Vault& vault,
                             const std::shared_ptr<PluginOpen>& open) const override;

 private:
  const VaultSwitch& show_;
  port::plugin::PluginVaultFolder* plugins_;
  const port::window::OpenTabReports* tabs_;
  port::window::OpenTabsShowing* show_tabs_;
};

// The page's vault list picks a vault.
class UserSwitch final : public port::window::VaultShowing {
 public:
  // switching outlives the use case.
  explicit UserSwitch(const VaultSwitch& switching) : switching_(switching) {}
  base::Result<void> ShowVault(const base::Context& ctx, const Vault& vault) const override {
    return switching_.Execute(ctx, vault, nullptr);
  }

 private:
  const VaultSwitch& switching_;
};

class StartWindow final : public port::window::WindowStarting {
 public:
  // follow may be null; it and session outlive the use case.
  // is_rebuilding: the program was started to rebuild the index.
  StartWindow(std::shared_ptr<const Diagnostics> diag, base::Error embedder_error,
              const port::window::ModelFollowing* follow, Session& session, bool is_rebuilding)
      : diag_(std::move(diag)),
        embedder_error_(std::move(embedder_error)),
        follow_(follow),
        session_(session),
        is_rebuilding_(is_rebuilding) {}

  void Execute(const base::Context& ctx, const Vault& vault) const override;

 private:
  std::shared_ptr<const Diagnostics> diag_;
  base::Error embedder_error_;
  const port::window::ModelFollowing* follow_;
  Session& session_;
  bool is_rebuilding_;
};

// Restarts the shown vault's work (the embedding model changed).
class RebuildSession {
 public:
  RebuildSession(std::shared_ptr<Guard> guard, std::shared_ptr<Session> session)
      : guard_(std::move(guard)), session_(std::move(session)) {}
  void Execute(const base::Context& ctx) const;

 private:
  // Shared: the model source keeps the callback that runs this rebuild, and
  // may call it after the window's own hold on the session let go.
  std::shared_ptr<Guard> guard_;
  std::shared_ptr<Session> session_;
};

// Flushes the pages before the window closes; the caller limits the time.
class FlushPending final : public port::window::PageFlushing {
 public:
  // Both outlive the use case.
  FlushPending(Guard& guard, const PageFlush& flush) : guard_(guard), flush_(flush) {}
  // True when the window may close.
  bool Execute(const base::Context& ctx) const override;

 private:
  Guard& guard_;
  const PageFlush& flush_;
};

class CloseWindow final : public port::window::WindowClosing {
 public:
  // door may be null; a null closer is skipped. The door, the closers and
  // the session are borrowed from the window's parts, which outlive its
  // close.
  CloseWindow(port::window::Door* door, std::vector<port::window::WindowCloser*> closers, Session& session)
      : door_(door), closers_(std::move(closers)), session_(session) {}
  // Shuts the gate, stops the vault, then runs every closer in order under
  // one context of one second that the caller's cancellation does not end.
  // The closers' errors come back joined.
  base::Result<void> Execute(const base::Context& ctx) const override;

 private:
  port::window::Door* door_;
  std::vector<port::window::WindowCloser*> closers_;
  Session& session_;
};

}  // namespace quorl::core::kernel::usecase::windowsession
