/*
 * Ties one window's lent use cases, page services and loopback file server together, and turns
 * their problems into entries of the task list. Services are mounted into a page set that
 * NewHandler copies, so what is to be on a page must be set before its handler is built. Start
 * runs the vault's work and then the file server, which takes the plugin services already set,
 * while SetPlugins passes later ones to the running server. One mutex covers the page set and the
 * dialog users. An absent use case or window has a defined answer instead of a call through null.
 */
#include "core/kernel/adapter/window/installation/installation.h"

#include <utility>

#include "core/kernel/domain/task/task.h"

namespace quorl::core::kernel::adapter::window::installation {

using domain::task::Task;
using domain::task::TaskKind;

// Without a given media object it makes its own, so the other methods use media_ without a null
// check.
Installation::Installation(Parts parts)
    : lifecycle_(parts.lifecycle),
      imports_(parts.imports),
      open_tabs_(parts.open_tabs),
      window_(parts.window),
      media_(parts.media ? std::move(parts.media) : std::make_shared<fileserver::Media>()),
      pages_(std::move(parts.pages)) {}

// Handlers already built keep the copy of the set they were given; these routes reach only those
// built afterwards.
void Installation::Mount(std::vector<page::Route> routes) {
  std::lock_guard lock(mu_);
  for (page::Route& route : routes) pages_.routes.push_back(std::move(route));
}

void Installation::SetThemes(std::shared_ptr<quorl::v1::quorlv1connect::ThemeServiceHandler> themes) {
  std::lock_guard lock(mu_);
  pages_.themes = std::move(themes);
}

std::shared_ptr<quorl::v1::quorlv1connect::ThemeServiceHandler> Installation::GetThemes() const {
  std::lock_guard lock(mu_);
  return pages_.themes;
}

// Null plugins are stored for later handlers and a later Start, but a server already running keeps
// the services it has.
void Installation::SetPlugins(std::shared_ptr<page::PluginServices> plugins,
                              std::shared_ptr<const port::window::PluginFolders> plugin_dir) {
  // Under the lock Start hands the services on with, so that a server that
  // starts meanwhile gets them either way.
  std::lock_guard lock(mu_);
  pages_.plugins = plugins;
  pages_.plugin_dir = std::move(plugin_dir);
  if (!plugins) return;
  if (std::shared_ptr<fileserver::Loopback> playing = media_->Playing()) playing->SetPlugins(std::move(plugins));
}

void Installation::OnFolderDialog(std::shared_ptr<port::vault::FolderDialogUser> user) {
  std::lock_guard lock(mu_);
  dialogs_.push_back(std::move(user));
}

void Installation::SetFolderDialog(std::shared_ptr<port::vault::FolderDialog> dialog) {
  std::vector<std::shared_ptr<port::vault::FolderDialogUser>> users;
  {
    // Copies the list so that users are called without the lock. A user may then call back into
    // the installation, which would otherwise block on a mutex its own thread holds.
    std::lock_guard lock(mu_);
    users = dialogs_;
  }
  for (const auto& user : users) {
    if (user) user->UseFolderDialog(dialog);
  }
}

base::Result<void> Installation::Start(const base::Context& ctx, const Vault& vault, fileserver::FileServer files,
                                       const port::window::WindowStarting* start,
                                       std::shared_ptr<port::window::DiagnosticLines> out) {
  if (start != nullptr) start->Execute(ctx, vault);
  // The report may come from the server's thread after Start returned. It shares out but holds a
  // plain pointer to the installation, which must still exist then.
  base::Result<std::shared_ptr<fileserver::Loopback>> listening =
      fileserver::Loopback::Listen(ctx, std::move(files), [this, out](const base::Error& err) {
        WriteDiagnostic(out.get(), base::Sprintf("recordings will no longer play: %v\n", err));
      });
  if (!listening) {
    WriteDiagnostic(out.get(), base::Sprintf("recordings will not play: %v\n", listening.error()));
    return base::Ok();
  }
  // Held until the server is set as playing. SetPlugins thus runs either before, and its services
  // are picked up here, or after, and finds the server.
  std::lock_guard lock(mu_);
  if (pages_.plugins) (*listening)->SetPlugins(pages_.plugins);
  media_->SetPlaying(std::move(*listening));
  return base::Ok();
}

// Falls back to the task list when the output refuses the line. The task carries the write's
// error, not the line that was lost.
void Installation::WriteDiagnostic(port::window::DiagnosticLines* out, std::string_view line) const {
  if (out == nullptr) return;
  base::Result<void> written = out->WriteLine(line);
  if (written || !window_) return;
  window_->AddTask(Task{.ID = kDiagnosticsTaskID, .Title = kDiagnosticsTaskTitle, .Error = written.error().Message()});
}

base::Result<void> Installation::ShowVault(const base::Context& ctx, const Vault& vault) const {
  if (lifecycle_.show == nullptr) return base::Fail(base::NewError("this window cannot show another vault"));
  return lifecycle_.show->ShowVault(ctx, vault);
}

// With no flush to run there is nothing pending, which counts as flushed.
bool Installation::FlushPending(const base::Context& ctx) const {
  return lifecycle_.flush != nullptr ? lifecycle_.flush->Execute(ctx) : true;
}

bool Installation::WaitForFlush(const base::Context& ctx) const { return window_ ? window_->WaitForFlush(ctx) : true; }

base::Result<void> Installation::Close() const {
  if (lifecycle_.close == nullptr) return base::Ok();
  // A fresh context, so that a caller whose own context has ended still gets the window closed.
  return lifecycle_.close->Execute(base::Context::Background());
}

void Installation::RecordThemeWarning(const std::string& warning) const {
  if (!window_) return;
  if (warning.empty()) {
    window_->RemoveTask(kThemeTaskID);
    return;
  }
  window_->AddTask(Task{.ID = kThemeTaskID, .Title = kThemeTaskTitle, .Error = warning});
}

void Installation::Report(const std::vector<std::string>& problems) const {
  if (!window_) return;
  for (size_t i = 0; i < problems.size(); ++i) {
    // The id holds the position: two problems become "read settings 0" and "read settings 1". A
    // later, shorter report replaces the first positions and leaves the rest standing.
    window_->AddTask(Task{.ID = base::Sprintf("%s %d", kSettingsTaskID, i),
                          .Title = kSettingsTaskTitle,
                          .Error = problems[i],
                          .Kind = TaskKind::kNotice});
  }
}

void Installation::Imports(const base::Context& ctx, const std::string& target,
                           const std::vector<std::string>& paths) const {
  if (imports_ != nullptr) imports_->Execute(ctx, GetCurrentVault(), target, paths);
}

Vault Installation::GetCurrentVault() const {
  std::shared_ptr<page::PageSession> session;
  {
    std::lock_guard lock(mu_);
    // Only the pointer is taken under the lock; the session is asked after it is released. No
    // session gives an empty vault.
    session = pages_.session;
  }
  return session ? session->GetCurrentVault() : Vault{};
}

std::shared_ptr<shared::protocol::connect::HttpHandler> Installation::NewHandler(
    std::shared_ptr<shared::protocol::connect::HttpHandler> fallback) const {
  page::PageSet set;
  {
    std::lock_guard lock(mu_);
    set = pages_;
  }
  if (set.window == nullptr) set.window = window_;
  // Read once, when the handler is built. A file server started later is not in this handler's
  // page set, so Start comes first where recordings should play.
  if (std::shared_ptr<fileserver::Loopback> playing = media_->Playing()) set.media_origin = playing->BaseAddress();
  return page::NewHandler(std::move(set), std::move(fallback));
}

// ---- Events ----

void Events::EmitIndexChanged(const base::Context& ctx, const Vault& vault) {
  // The vault's id ends the event name: vault "01V" gives "onIndexChanged:01V".
  if (emit_) emit_(ctx, std::string(port::window::kIndexChangedEvent) + vault.ID.str());
}

// ---- SearchTasks ----

void SearchTasks::ReportWordsAlone(const base::Error& why) const {
  if (!tasks_) return;
  // The search source answered that it cannot serve yet (its model still to
  // be had): searches answering by words is then the expected state, told
  // as a notice, not a failure.
  if (why.Code() == base::ErrorCode::kUnavailable) {
    tasks_->AddTask(Task{.ID = kWordsAloneTaskID,
                         .Title = kWordsAloneTaskTitle,
                         .About = kWordsAloneWaitAbout,
                         .Kind = domain::task::TaskKind::kNotice});
    return;
  }
  // Uses the same id as the notice above, so one ClearWordsAlone removes whichever of the two is
  // shown.
  tasks_->AddTask(Task{.ID = kWordsAloneTaskID, .Title = kWordsAloneTaskTitle, .Error = why.Message()});
}

void SearchTasks::ClearWordsAlone() const {
  if (tasks_) tasks_->RemoveTask(kWordsAloneTaskID);
}

void SearchTasks::ReportFloorError(const base::Error& why) const {
  // Has an id of its own, so clearing the words-alone task leaves it in place.
  if (tasks_) tasks_->AddTask(Task{.ID = kFloorTaskID, .Title = kFloorTaskTitle, .Error = why.Message()});
}

}  // namespace quorl::core::kernel::adapter::window::installation
