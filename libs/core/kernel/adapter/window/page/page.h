// The window's page handler: every request that the page sends to its own
// origin. It sets the content security policy on every answer, refuses
// everything once the window is shut, records the calling surface, and routes
// to plugin services, window services, plugin files and routes, vault files,
// the page itself and the embedded interface.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/port/window/plugin_files.h"
#include "core/kernel/port/window/plugin_services.h"
#include "platform/embed/embed.h"
#include "quorl/v1/quorlv1connect/catalog.connect.h"
#include "quorl/v1/quorlv1connect/connectioncall.connect.h"
#include "quorl/v1/quorlv1connect/file.connect.h"
#include "quorl/v1/quorlv1connect/health.connect.h"
#include "quorl/v1/quorlv1connect/logs.connect.h"
#include "quorl/v1/quorlv1connect/media.connect.h"
#include "quorl/v1/quorlv1connect/note.connect.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"
#include "quorl/v1/quorlv1connect/providerconnection.connect.h"
#include "quorl/v1/quorlv1connect/search.connect.h"
#include "quorl/v1/quorlv1connect/settings.connect.h"
#include "quorl/v1/quorlv1connect/text.connect.h"
#include "quorl/v1/quorlv1connect/theme.connect.h"
#include "quorl/v1/quorlv1connect/vault.connect.h"
#include "quorl/v1/quorlv1connect/vaults.connect.h"
#include "quorl/v1/quorlv1connect/window.connect.h"
#include "quorl/v1/quorlv1connect/workspace.connect.h"
#include "shared/note/domain/note.h"
#include "shared/protocol/connect/http.h"

namespace quorl::core::kernel::adapter::window::page {

namespace connect = shared::protocol::connect;
using shared::note::domain::Vault;

// --- Content security policy -------------------------------------------------------

struct Sources {
  std::vector<std::string> ImageSources;
  std::vector<std::string> MediaSources;
  std::vector<std::string> FrameSources;
  std::vector<std::string> ConnectSources;
};
// The policy's header value.
std::string Policy(const Sources& sources);
// "https://" and a host with an optional port, nothing else: only such
// origins that plugins declare enter the frame sources.
bool IsHttpsOrigin(std::string_view origin);
// The window's policy for one request to host (the app's host, which names
// the plugins' hosts its frames may show).
std::string WindowPolicy(const std::vector<std::string>& media_origins, const std::vector<std::string>& frame_origins,
                         std::string_view host = {});
// The source of the plugins' hosts beside the app's host: "quorl://*.plugin"
// in the window, "*.plugin.localhost:<port>" over HTTP, whichever scheme;
// empty for a host that is no plain name.
std::string PluginHostSources(std::string_view host);
// The policy of everything a plugin's host serves: its own origin only, the
// app's pages alone may frame it.
// Its media and frames as the window's, for the origins that plugin declares.
std::string FramePolicy(std::string_view host, const std::vector<std::string>& media_origins,
                        const std::vector<std::string>& frame_origins);
// The policy of a plugin's stored file served by the loopback file server.
std::string PluginFilePolicy(const std::vector<std::string>& frame_origins);
inline constexpr std::string_view kSvgPolicy = "default-src 'none'; style-src 'unsafe-inline'; sandbox";

// --- What the handler is built from -------------------------------------------------

// The host's proxy to plugins, by the name the page's parts know it.
using port::window::PluginServices;

// The shown vault; an empty ID when none.
class PageSession {
 public:
  virtual ~PageSession() = default;
  virtual Vault GetCurrentVault() = 0;
};

// The user's look of the page.
enum class Mode { kLight, kDark, kBoth };
struct Appearance {
  page::Mode Mode = Mode::kBoth;
  std::string ThemeCSS;
  double InterfaceScale = 0;
  double TextScale = 0;
};
// Puts the appearance's style elements into the page (before its last
// "</head>"); the appearance adapter provides it.
class Restyler {
 public:
  virtual ~Restyler() = default;
  virtual std::string Restyle(std::string_view page, const Appearance& appearance) const = 0;
};

// Shared with the server, which may still answer a request on one of its
// threads after the window let go of the route.
struct Route {
  std::string path;  // "/quorl.v1.NoteService/"
  std::shared_ptr<connect::HttpHandler> handler;
  std::shared_ptr<void> service;  // the implementation behind handler; may be absent
};

// The routes of the note, file and media services, each built with the
// gate's question-counting interceptor.
Route NewNoteRoute(gate::Gate& gate, std::shared_ptr<quorl::v1::quorlv1connect::NoteServiceHandler> service);
Route NewFileRoute(gate::Gate& gate, std::shared_ptr<quorl::v1::quorlv1connect::FileServiceHandler> service);
Route NewMediaRoute(gate::Gate& gate, std::shared_ptr<quorl::v1::quorlv1connect::MediaServiceHandler> service);

// The window's services in the order they are mounted. A service left
// absent is mounted answering every call as not implemented, except the
// catalog, which is mounted only when there is one. The theme service is
// not here: the handler mounts it last (PageSet::themes). Shared, as their
// routes are, with the server.
struct WindowServices {
  std::shared_ptr<quorl::v1::quorlv1connect::VaultServiceHandler> vault;
  std::shared_ptr<quorl::v1::quorlv1connect::WorkspaceServiceHandler> workspace;
  std::shared_ptr<quorl::v1::quorlv1connect::WindowServiceHandler> window;
  std::shared_ptr<quorl::v1::quorlv1connect::FileServiceHandler> file;
  std::shared_ptr<quorl::v1::quorlv1connect::NoteServiceHandler> note;
  std::shared_ptr<quorl::v1::quorlv1connect::VaultsServiceHandler> vaults;
  std::shared_ptr<quorl::v1::quorlv1connect::SearchServiceHandler> search;
  std::shared_ptr<quorl::v1::quorlv1connect::SettingsServiceHandler> settings;
  std::shared_ptr<quorl::v1::quorlv1connect::MediaServiceHandler> media;
  std::shared_ptr<quorl::v1::quorlv1connect::CommandServiceHandler> command;
  std::shared_ptr<quorl::v1::quorlv1connect::ProviderConnectionServiceHandler> provider_connection;
  std::shared_ptr<quorl::v1::quorlv1connect::ConnectionCallServiceHandler> connection_call;
  std::shared_ptr<quorl::v1::quorlv1connect::TextServiceHandler> text;
  std::shared_ptr<quorl::v1::quorlv1connect::PluginServiceHandler> plugin;
  std::shared_ptr<quorl::v1::quorlv1connect::PluginHealthServiceHandler> plugin_health;
  std::shared_ptr<quorl::v1::quorlv1connect::CatalogServiceHandler> catalog;  // absent: not mounted
  std::shared_ptr<quorl::v1::quorlv1connect::LogServiceHandler> log;
};
// The routes of the window's services in mount order, each with the gate's
// interceptor.
std::vector<Route> MountWindowServices(gate::Gate& gate, WindowServices services);

// The handler keeps the set, and the server the handler: what the set
// shares it shares with the server, which may still answer a request after
// the window let go of it.
struct PageSet {
  std::shared_ptr<PageSession> session;
  std::shared_ptr<gate::Gate> gate;
  port::window::TaskNotices* window = nullptr;  // for the "closing a file" task; may be absent
  std::vector<Route> routes;
  std::shared_ptr<quorl::v1::quorlv1connect::ThemeServiceHandler> themes;  // may be absent
  std::shared_ptr<PluginServices> plugins;                                // may be absent
  std::shared_ptr<const port::window::PluginFolders> plugin_dir;  // may be absent
  std::shared_ptr<const port::window::MediaTypes> media_types;    // may be absent
  const Restyler* restyle = nullptr;  // lent, outlives the handler; may be absent
  platform::embed::Files files;  // the program's embedded files
  // The loopback file server's origin when it runs as the handler is built.
  std::optional<std::string> media_origin;
};

// The handler over the page set; fallback is the embedded interface server.
std::shared_ptr<connect::HttpHandler> NewHandler(PageSet set, std::shared_ptr<connect::HttpHandler> fallback);

// A plugin's front-end has a host of its own: its id and ".plugin" in the
// window ("qx.acme.notes.plugin"), with ".localhost" and a port over HTTP
// ("qx.acme.notes.plugin.localhost:8080").
inline constexpr std::string_view kPluginHostSuffix = ".plugin";
// The plugin id a request's host names (not checked as an id); none for the
// app's host.
std::optional<std::string> PluginOfHost(std::string_view host);

// Whether the request was sent by a page of another origin than the host
// it was sent to (its "Origin" names another, or there is no host): callers
// are told apart by their host, so such a request is refused.
bool FromOtherOrigin(const connect::HttpRequest& request);

// The app's surface named by a "Quorl-Caller" value on the app's host;
// "Window" for any other value.
std::pair<std::string, std::string> ReadCaller(std::optional<std::string_view> header);  // {Who, PluginID}

// Names the shown vault in "Quorl-Vault" on a page request handed to a
// plugin, unless the page named a vault itself; with no vault shown the
// header stays absent.
void SetRequestVault(connect::HttpRequest& request, const Vault& shown);

// --- Page and interface files -------------------------------------------------------------

inline constexpr std::string_view kInterfaceRoot = "pages/app";
// The static server of the embedded interface, or "no interface in this
// binary — run: make interface" when it holds no index.html.
base::Result<std::shared_ptr<connect::HttpHandler>> NewInterfaceServer(platform::embed::Files files);
// Writes index.html with the user's appearance, or hands the request on.
void WritePage(connect::HttpRequest& request, connect::ResponseWriter& response, const platform::embed::Files& files,
               quorl::v1::quorlv1connect::ThemeServiceHandler* themes, const Restyler* restyle,
               connect::HttpHandler& fallback);
// Writes frame.html for plugin_id's host (an id, so nothing there needs
// escaping), naming that plugin's front-end module, and the shared modules
// it imports as it loads, for the browser to fetch at once; or hands the
// request on when the binary has no frame document.
void WriteFrameDocument(connect::HttpRequest& request, connect::ResponseWriter& response,
                        const platform::embed::Files& files, const port::window::PluginFolders& plugin_dir,
                        const std::string& plugin_id, connect::HttpHandler& fallback);
// Marks the answer for path (as "/sdk/kit.js") of the binary's interface as
// one the browser keeps but asks for again each time, by a tag of its bytes;
// nothing for a path the binary has no file at.
void TagInterfaceFile(connect::ResponseWriter& response, const platform::embed::Files& files, std::string_view path);
// Serves a file of a plugin's folder under "/plugin/"; false when there is no
// such file (or no plugin folders), so that the plugin's own route answers.
bool ServePluginFile(connect::HttpRequest& request, connect::ResponseWriter& response,
                     const port::window::PluginFolders* plugin_dir);
// The content type of a plugin file by its extension (case-sensitive); empty
// for another extension.
std::string_view PluginFileType(std::string_view path);

}  // namespace quorl::core::kernel::adapter::window::page
