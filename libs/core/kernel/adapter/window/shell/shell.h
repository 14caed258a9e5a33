// The flashcards edition's one window: the window services its composition
// mounts (the edition's six, three of them reduced to one operation), the
// files of plugin folders, the services that plugins declare, and the
// edition's own page. Its shown vault is the one
// its page opens in its tab; it has no shut state and reads no caller header.
// The plugins' front-ends are served at their own hosts by the main window's
// page handler, over this window's services.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/wire/wire.h"
#include "core/kernel/domain/plugin/index_state.h"
#include "core/kernel/port/indexing/ensure.h"
#include "core/kernel/port/indexing/ondemand.h"
#include "core/kernel/port/notequery/window_queries.h"
#include "core/kernel/port/plugincalls/vault_session.h"
#include "core/kernel/port/vault/registry.h"
#include "core/kernel/port/window/plugin_files.h"
#include "core/kernel/port/window/tasks.h"
#include "platform/embed/embed.h"
#include "quorl/v1/quorlv1connect/note.connect.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "quorl/v1/quorlv1connect/theme.connect.h"
#include "quorl/v1/quorlv1connect/vaults.connect.h"
#include "shared/note/domain/note.h"
#include "shared/protocol/connect/http.h"

namespace quorl::core::kernel::adapter::window::shell {

namespace connect = shared::protocol::connect;
namespace v1connect = quorl::v1::quorlv1connect;
using shared::note::domain::Vault;

// The plugin service of the page: GetPlugins answers records with only the
// ids of the plugins with a front-end (none when ids is absent); every other
// operation is unimplemented. Both are shared with the routes that keep the
// service.
class FrontendPlugins final : public v1connect::UnimplementedPluginServiceHandler {
 public:
  FrontendPlugins(std::shared_ptr<const port::window::FrontendPluginIDs> ids,
                  std::shared_ptr<const port::window::PluginFolders> directory)
      : ids_(std::move(ids)), directory_(std::move(directory)) {}
  base::Result<connect::Response<quorl::v1::GetPluginsResponse>> GetPlugins(
      const base::Context& ctx, const connect::Request<quorl::v1::GetPluginsRequest>& request) override;

 private:
  std::shared_ptr<const port::window::FrontendPluginIDs> ids_;
  std::shared_ptr<const port::window::PluginFolders> directory_;
};

// The vault the page shows: the one its open tab holds, none while the page
// offers its chooser. The page names it with the vaults service's
// OpenVault (an empty id: none). Plugin calls that name no vault work in it,
// and page requests handed to a plugin carry it, as in the editor's window;
// with none shown a plugin must name its vault.
class ShownVault final : public port::window::ShownVault, public port::plugincalls::DefaultVault {
 public:
  // Also the vault plugin calls that name none work on.
  std::optional<Vault> GetDefaultVault() const override;
  // Tells the watcher of a vault shown, after it is, on the caller's thread.
  void Set(std::optional<Vault> vault);
  // Empty while none is shown.
  std::string ShownVaultID() const override;
  // Hears of each vault shown (not of none); it must return at once. One,
  // set before the page is served.
  void WhenShown(std::function<void(const Vault&)> shown);

 private:
  mutable std::mutex mu_;
  std::optional<Vault> vault_;
  std::function<void(const Vault&)> shown_;
};

// The vaults service of the page: ListVaults over list (absent: "this window
// serves no list of vaults") and OpenVault, by which the page names the vault
// it shows in shown (absent: "this window shows no vault"); every other
// operation is unimplemented. The service keeps both, as the routes keep it.
std::shared_ptr<v1connect::VaultsServiceHandler> NewVaultList(std::shared_ptr<const port::vault::VaultList> list,
                                                              std::shared_ptr<ShownVault> shown);
// The note service of the page: ResolveAddresses alone, in the vault the
// request names, else the shown one; with no resolver "this window resolves
// no links". The service keeps both, as the routes keep it.
std::shared_ptr<v1connect::NoteServiceHandler> NewNoteLinks(
    std::shared_ptr<const port::notequery::LinkResolver> resolve, std::shared_ptr<ShownVault> shown);

// The change signals of the edition, the index-state question and the
// window's services, as the composition fills them in. Runs and Changes must
// be set before any operation but NewHandler is used. Plugin calls ask it
// their vault's index state and watch the moves through it too.
struct API final : public port::indexing::VaultReads,
                   public port::plugincalls::IndexStates,
                   public port::plugincalls::IndexMoves {
  // Answers a vault's index state, starting a run when needed; lent, may be
  // absent.
  port::indexing::IndexEnsuring* Ensure = nullptr;
  // The shared parts below are kept by the handler NewHandler makes, which
  // the server keeps; the move watches' threads keep the change feed.
  std::shared_ptr<port::indexing::RunOutcomes> Runs;  // the run state of every vault
  std::shared_ptr<v1connect::ThemeServiceHandler> Themes;  // may be absent
  // The window's services as the composition mounted them. The handler
  // routes the window, plugin, connection-call, vaults and note services of
  // the set (each unimplemented when absent) and no other.
  page::WindowServices Services;
  std::shared_ptr<page::PluginServices> PluginServices;  // may be absent
  std::shared_ptr<const port::window::PluginFolders> PluginDir;  // the plugin folders; may be absent
  std::shared_ptr<port::indexing::ChangeFeed> Changes;   // the fan-out to the move watches
  platform::embed::Files Pages;  // the edition's embedded page
  const page::Restyler* Restyle = nullptr;  // lent, outlives the handler; may be absent
  // The vault the page shows; absent: the window shows none and OpenVault
  // is not served.
  std::shared_ptr<ShownVault> Shown;

  // The window's handler; fallback serves the interface files.
  std::shared_ptr<connect::HttpHandler> NewHandler(std::shared_ptr<connect::HttpHandler> fallback) const;

  // After every refresh of an opened vault: its outcome is forgotten, so the
  // next question reads it again, and the move watches hear of it.
  void ReportVaultRead(const Vault& vault) const override;
  // Passes every signal of the stream on until ctx ends or it closes.
  void ReportChangesFrom(const base::Context& ctx, std::shared_ptr<base::BoundedQueue<bool>> signals) const;
  // A stream with room for one signal, closed when ctx ends; never fails.
  base::Result<std::shared_ptr<port::plugincalls::MoveSignals>> WatchMoves(const base::Context& ctx) const override;
  domain::plugin::IndexState EnsureIndexed(const base::Context& ctx, const Vault& vault) const;
  // The index state a plugin call asks: EnsureIndexed's; never fails.
  base::Result<domain::plugin::IndexState> Execute(const base::Context& ctx, const Vault& vault) const override;
  // index is lent: it outlives the runs it starts.
  void SetVaultIndexer(std::optional<base::Context> ctx, port::indexing::VaultIndexer* index) const;
  void ClearIndexFailure(const std::string& vault_id) const;
};

// A table of embedded files whose names below from are read below to
// instead, so that the page and interface file server, which look under
// the main window's root, serve the edition's page. Files outside from are
// left out. The table it gives lives as long as this record.
class RootedFiles {
 public:
  RootedFiles(const platform::embed::Files& files, std::string_view from, std::string_view to);
  RootedFiles(const RootedFiles&) = delete;
  RootedFiles& operator=(const RootedFiles&) = delete;
  platform::embed::Files files() const { return platform::embed::Files(table_); }

 private:
  std::vector<std::string> names_;
  std::vector<platform::embed::File> table_;
};

// The content security policy of every answer of the app's host (the host
// the page was sent to): the window's own origin, data addresses for images,
// and the plugins' hosts for frames. A plugin's host has the main window's.
std::string EditionPolicy(std::string_view host = {});

}  // namespace quorl::core::kernel::adapter::window::shell
