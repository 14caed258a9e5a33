// One window of the desktop program as the rest of the program sees it: the
// composition root fills it with the window's lifecycle, mounts the window's
// services into it and starts it; the shell builds the page handler from it,
// gives it the folder dialog once the window exists, forwards dropped files
// and asks it to flush and close. Beside it, the small adapters the window's
// services share: the index-change events to plugins and the search problems
// in the task list.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/result.h"
#include "core/kernel/adapter/window/fileserver/fileserver.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/windowsvc/window.h"
#include "core/kernel/domain/window/tabs.h"
#include "core/kernel/port/search/search_problems.h"
#include "core/kernel/port/vault/folder_dialog.h"
#include "core/kernel/port/window/diagnostics.h"
#include "core/kernel/port/window/events.h"
#include "core/kernel/port/window/open_tabs.h"
#include "core/kernel/port/window/session.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::adapter::window::installation {

using domain::window::OpenTabs;
using shared::note::domain::Vault;

// Task ids and titles the installation and its adapters show.
inline constexpr const char* kSettingsTaskID = "read settings";  // followed by a blank and the position
inline constexpr const char* kSettingsTaskTitle = "Read settings";
inline constexpr const char* kThemeTaskID = "apply theme";
inline constexpr const char* kThemeTaskTitle = "Apply theme";
inline constexpr const char* kWordsAloneTaskID = "search by words only";
inline constexpr const char* kWordsAloneTaskTitle = "Search by words only";
inline constexpr const char* kWordsAloneWaitAbout =
    "Search by meaning is not ready yet: its model has not been downloaded. Searches answer by words.";
inline constexpr const char* kFloorTaskID = "read search floor";
inline constexpr const char* kFloorTaskTitle = "Read search floor";
inline constexpr const char* kDiagnosticsTaskID = "writing diagnostics";
inline constexpr const char* kDiagnosticsTaskTitle = "Writing diagnostics";

// The window session's use cases, as the installation runs them. Lent:
// they outlive the installation.
struct Lifecycle {
  // Shows a vault in the window (the user's switch); absent: none but the
  // first.
  const port::window::VaultShowing* show = nullptr;
  // Asks the pages to flush before the window closes; absent: they did.
  const port::window::PageFlushing* flush = nullptr;
  // Closes the window; absent: nothing to close.
  const port::window::WindowClosing* close = nullptr;
};
struct Parts {
  Lifecycle lifecycle;
  const port::window::FileImporting* imports = nullptr;  // lent; absent: drops are ignored
  windowsvc::Window* window = nullptr;  // lent, outlives the installation; absent: no task list
  // Required. Shared with the media service, which the routes keep.
  std::shared_ptr<fileserver::Media> media;
  page::PageSet pages;                              // session and gate required
  const port::window::OpenTabReports* open_tabs = nullptr;  // lent; absent: no report
};

class Installation final : public port::vault::VaultShower {
 public:
  explicit Installation(Parts parts);
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  // Appends the routes, in order, to the page's routes. The routes, the
  // themes and the plugin services are shared with the server, as the page
  // set is (page.h).
  void Mount(std::vector<page::Route> routes);
  void SetThemes(std::shared_ptr<quorl::v1::quorlv1connect::ThemeServiceHandler> themes);
  std::shared_ptr<quorl::v1::quorlv1connect::ThemeServiceHandler> GetThemes() const;
  // Also reaches a loopback server already running; before Start, Start
  // hands the services on.
  void SetPlugins(std::shared_ptr<page::PluginServices> plugins,
                  std::shared_ptr<const port::window::PluginFolders> plugin_dir);

  // Registers user to get the folder dialog once the window exists; the
  // installation keeps it, as the routes keep the services it serves.
  void OnFolderDialog(std::shared_ptr<port::vault::FolderDialogUser> user);
  // Hands the dialog to every registered user, in registration order.
  void SetFolderDialog(std::shared_ptr<port::vault::FolderDialog> dialog);

  // Starts the vault's work, then the loopback file server. Never fails: a
  // server that cannot listen costs the recordings and is printed to out
  // (the program's output; null: printed nowhere). Shared: the server's
  // report of stopping by itself may come long after Start returned.
  base::Result<void> Start(const base::Context& ctx, const Vault& vault, fileserver::FileServer files,
                           const port::window::WindowStarting* start,
                           std::shared_ptr<port::window::DiagnosticLines> out);

  // Switches the window to a vault the welcome page opened.
  base::Result<void> ShowVault(const base::Context& ctx, const Vault& vault) const override;
  bool FlushPending(const base::Context& ctx) const;
  bool WaitForFlush(const base::Context& ctx) const;
  // The window session's close on a fresh context.
  base::Result<void> Close() const;

  // A theme problem as the task "apply theme"; an empty text removes it.
  void RecordThemeWarning(const std::string& warning) const;
  // Each settings problem as the notice "read settings <i>".
  void Report(const std::vector<std::string>& problems) const;

  // Imports dropped files into the shown vault.
  void Imports(const base::Context& ctx, const std::string& target, const std::vector<std::string>& paths) const;
  Vault GetCurrentVault() const;
  // The open tabs the page reported last; empty ones before any report.
  OpenTabs GetOpenTabs() const { return open_tabs_ ? open_tabs_->GetOpenTabs() : OpenTabs{}; }

  // The page handler over the installation's page set; fallback is the
  // embedded interface server.
  std::shared_ptr<shared::protocol::connect::HttpHandler> NewHandler(
      std::shared_ptr<shared::protocol::connect::HttpHandler> fallback) const;
  const std::shared_ptr<fileserver::Media>& Media() const { return media_; }

 private:
  void WriteDiagnostic(port::window::DiagnosticLines* out, std::string_view line) const;

  Lifecycle lifecycle_;
  const port::window::FileImporting* imports_;
  const port::window::OpenTabReports* open_tabs_;
  windowsvc::Window* window_;
  std::shared_ptr<fileserver::Media> media_;  // shared as Parts::media is
  mutable std::mutex mu_;  // guards pages_ and dialogs_
  page::PageSet pages_;
  std::vector<std::shared_ptr<port::vault::FolderDialogUser>> dialogs_;  // see OnFolderDialog
};

// Tells plugins that a vault's index changed.
class Events final : public port::window::IndexChangeEmitter {
 public:
  // emit may be absent: nothing is told.
  explicit Events(std::function<void(const base::Context&, const std::string& event)> emit) : emit_(std::move(emit)) {}
  void EmitIndexChanged(const base::Context& ctx, const Vault& vault) override;

 private:
  std::function<void(const base::Context&, const std::string& event)> emit_;
};

// Search's problems in the window's task list.
class SearchTasks final : public port::search::SearchProblems, public port::search::FloorProblems {
 public:
  // tasks is lent and outlives the searches that report here; null:
  // nothing is shown.
  explicit SearchTasks(port::window::TaskNotices* tasks) : tasks_(tasks) {}
  void ReportWordsAlone(const base::Error& why) const override;
  void ClearWordsAlone() const override;
  void ReportFloorError(const base::Error& why) const override;

 private:
  port::window::TaskNotices* tasks_;
};

}  // namespace quorl::core::kernel::adapter::window::installation
