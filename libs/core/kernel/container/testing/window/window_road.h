// One vault in the programs' own window, for the tests that walk the page's
// roads: the window opened through Window::Open as the programs open it,
// over a host that runs no plugin, on a temporary index and vault list
// (editor/testing's harness), its page handler on a loopback server. The
// vault is on the list and shown; the rig waits for its first scan, so
// that a test starts on an indexed vault. What a test reads or sets beyond
// the page's calls is the window's own part (its shown vault, write
// admission, gate, notices and index), not a stand-in; a test may give the
// proxy to plugins and its own services in place of the window's
// (editorplugins::WindowOverrides), and have the rig watch the window's
// writes: count the indexing worker's wakes and make index updates fail.
// With installed plugins the host is the real plugin host over a folder
// of the build tree: the window lends it its share as the programs' window
// does, and a test calls the host endpoint with a plugin's token or a
// plugin's own server as the host does. A test may look at that host before
// the window opens, hold back or replace what the endpoint serves, and run
// the host on a clock of its own. A test may also run the window on a clock
// of its own, say which plugins may record texts, and install plugins
// compiled into the host that answer only their lifecycle: each has a
// running plugin's token without a process of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/clock.h"
#include "base/io.h"
#include "base/threads.h"
#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "core/kernel/adapter/window/fileserver/fileserver.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/container/editor/stages.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/editor/testing/host_home.h"
#include "core/kernel/container/editor/testing/stages.h"
#include "core/kernel/container/editorplugins/window.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/container/host/plugins.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"
#include "shared/protocol/json.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"

namespace quorl::core::kernel::container::testing::window {

namespace connect = shared::protocol::connect;

// The reply of a page call.
struct WindowReply {
  int status = 0;
  std::string body;
  std::string content_type;
};

// The shown vault's folder on disk.
class VaultFolder {
 public:
  explicit VaultFolder(shared::note::domain::Vault vault) : vault_(std::move(vault)) {}
  const shared::note::domain::Vault& vault() const { return vault_; }
  std::filesystem::path Path(const std::string& path) const { return std::filesystem::path(vault_.Path) / path; }
  std::string Read(const std::string& path) const {
    std::ifstream in(Path(path), std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    return data.str();
  }
  bool Exists(const std::string& path) const { return std::filesystem::exists(Path(path)); }

 private:
  shared::note::domain::Vault vault_;
};

// A copy of a plugin program installed for the real plugin host, such as
// the test plugin (QUORL_TEST_PLUGIN), with the permissions and activation
// events its manifest declares; or, with a source folder, a bundled
// plugin's program under its own manifest, at the manifest's entry point
// (the permissions and events are then the manifest's); or, built in, no
// program: a plugin compiled into the host with these permissions, served
// in the test's process, that answers its lifecycle and nothing else.
struct RoadPlugin {
  std::string id;
  std::string program;
  std::vector<std::string> permissions;
  std::vector<std::string> activation_events;
  std::filesystem::path source_folder;
  std::string entry;
  bool built_in = false;
};

// What a built-in road plugin serves: its start's ping, its configuration
// and its stop.
class LifecycleOnly final : public quorl::v1::quorlv1connect::UnimplementedPluginLifecycleServiceHandler {
 public:
  base::Result<connect::Response<quorl::v1::PingResponse>> Ping(
      const base::Context&, const connect::Request<quorl::v1::PingRequest>&) override {
    quorl::v1::PingResponse ping;
    ping.set_protocol(plugin::catalog::manifest::kHostProtocol);
    return connect::Response<quorl::v1::PingResponse>(std::move(ping));
  }
  base::Result<connect::Response<quorl::v1::ConfigureResponse>> Configure(
      const base::Context&, const connect::Request<quorl::v1::ConfigureRequest>&) override {
    return connect::Response<quorl::v1::ConfigureResponse>();
  }
  base::Result<connect::Response<quorl::v1::ShutdownResponse>> Shutdown(
      const base::Context&, const connect::Request<quorl::v1::ShutdownRequest>&) override {
    return connect::Response<quorl::v1::ShutdownResponse>();
  }
};

// What a test gives the window in place of its host's.
struct WindowRoadOptions {
  // The proxy to the plugins' services and routes (absent: the host's,
  // which runs no plugin).
  std::shared_ptr<adapter::window::page::PluginServices> plugins;
  // Puts a test's own services in place of the window's, built over the
  // window's parts (WindowOverrides::services; absent: the window's own).
  std::function<void(adapter::window::page::WindowServices& services, const editor::WindowParts& parts)> services;
  // Counts the indexing worker's wakes that note writes to the shown vault
  // send, the page's and the plugins' (Wakes), keeps the paths each run of the window's index update was
  // given (Updated) and lets FailUpdates break it, for the tests of what a
  // write tells the index (WindowOverrides::index_update and written_wake).
  // Unset: the window as the programs open it.
  bool watch_writes = false;
  // Installed in a plugin folder below build_dir (QUORL_BINARY_DIR: the
  // launcher refuses programs under the temporary folder) for the real
  // plugin host the window then opens over (PluginToken, EndpointPort);
  // none: a host that runs no plugin. Built-in ones need no build_dir.
  std::vector<RoadPlugin> installed;
  std::filesystem::path build_dir;
  // With installed plugins, what the plugins' dependency downloads go
  // through in place of the host's (HostOverrides::provisioning), such as a
  // registry that trusts a loopback test server; null: the host's.
  std::unique_ptr<host::Provisioning> provisioning;
  // With installed plugins, the clock the plugin host runs on (its idle
  // stops among others), such as a test's fake clock, which must outlive
  // the rig; null: the system clock.
  base::Clock* host_clock = nullptr;
  // The shown vault's name (empty: "notes"), and the names of further
  // vaults on the list beside it, each an empty folder of its own.
  std::string vault_name;
  std::vector<std::string> listed;
  // A test's look at the opened host before the window opens over it and
  // lends it its share (the host endpoint then has nothing to serve).
  std::function<void(host::Host& host)> before_window;
  // With installed plugins, a test's change of what the host endpoint
  // serves once the window has lent its share, read afresh at every call:
  // a part held back, or the test's own in its place (which must outlive
  // the rig).
  std::function<void(adapter::plugin::hostendpoint::Lent& lent)> lent;
  // The clock the window runs on (the leases of its vault locks among the
  // rest), such as a test's fake clock; null: the system clock.
  std::shared_ptr<base::Clock> window_clock;
  // Which plugins may record texts, in place of the host's enabled ones;
  // it must outlive the rig. Null: the host's.
  port::textversion::TextPlugins* text_plugins = nullptr;
};

class WindowRoad {
 public:
  explicit WindowRoad(const std::vector<base::testing::TreeEntry>& files, WindowRoadOptions options = {}) {
    Open(files, std::move(options));
  }

  // The window closes before its host, and the host takes its share back
  // first, as the programs close them.
  ~WindowRoad() {
    if (server_) server_->Close();
    if (host_) host_->LendWindowing(nullptr);
    if (window_) {
      auto closed = window_->Close();
      EXPECT_TRUE(closed) << closed.error().Message();
      window_.reset();
    }
    if (host_) (void)host_->Close();
    host_.reset();
    // The plugins are stopped: their folder goes.
    if (!home_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(home_, ec);
    }
  }
  WindowRoad(const WindowRoad&) = delete;
  WindowRoad& operator=(const WindowRoad&) = delete;

  const VaultFolder& vault() const { return *vault_; }
  // The host the window opened over.
  host::Host& host() { return *host_; }
  // The further vaults on the list, in the order named, and the list's file.
  const std::vector<shared::note::domain::Vault>& listed() const { return listed_; }
  const std::string& RegistryPath() const { return harness_.config.paths.registry_path; }
  // With installed plugins, the folder HOME and the XDG folders lie in
  // ("home", "config", "data", "cache"); empty without.
  const std::filesystem::path& HomeRoot() const { return home_; }
  // The window's shown vault; a test shows none by setting the empty one.
  usecase::windowsession::Runtime& shown() { return *parts().core->runtime; }
  adapter::window::gate::Writes& writes() { return *parts().core->core.writes; }
  adapter::window::gate::Gate& gate() { return *parts().core->core.gate; }
  const adapter::window::notices::Notices& notices() const { return *parts().core->notices; }
  // The loopback file server's addresses of vault and plugin files.
  adapter::window::fileserver::Media& media() { return *parts().core->media; }
  // The window's note use cases and their ports (vault readers, writers and
  // index update), for a floor that saves as the window does.
  const editor::NoteUses& notes() { return parts().window->notes; }
  // The index the window was lent, and its file.
  adapter::index::DB& index() { return *parts().store->index; }
  std::string IndexPath() const { return harness_.IndexPath(); }
  // The window's task list, and the task id in it.
  usecase::tasks::Tasks& tasks() { return *parts().core->tasks; }
  // The relays of the move watches plugins hold, one running per watch.
  base::Threads& move_relays() { return parts().share->move_relays; }
  std::optional<domain::task::Task> FindTask(const std::string& id) {
    for (auto& task : tasks().List()) {
      if (task.ID == id) return task;
    }
    return std::nullopt;
  }

  // With watch_writes: the wakes so far, the paths the index updates were
  // given, and the failure every index update answers from now on (none:
  // the window's update runs again).
  int Wakes() const { return watch_.wakes.load(); }
  std::vector<std::string> Updated() {
    std::lock_guard lock(watch_.mu);
    return watch_.updated;
  }
  void FailUpdates(base::Error err) {
    std::lock_guard lock(watch_.mu);
    watch_.fail = std::move(err);
  }

  // With installed plugins: the token the plugin calls the host endpoint
  // with, its process started for the call (a failure fails the test and
  // gives ""), and the endpoint's port (0 before the first start).
  std::string PluginToken(const std::string& id) { return PluginEndpoint(id).Token; }
  // Where the plugin's own server answers, for a test that calls it as
  // the host does (its token goes with every call).
  domain::plugin::Endpoint PluginEndpoint(const std::string& id) {
    auto started = host_->plugins().Activate(base::Context::Background(), id,
                                             domain::plugin::Holder{"Test", "", "", "call the host"});
    EXPECT_TRUE(started) << id << ": " << started.error().Message();
    return started.value_or(domain::plugin::Endpoint{});
  }
  int EndpointPort() const {
    host::PluginRoles* roles = host::RolesOf(host_->plugins());
    return roles && roles->endpoint ? roles->endpoint->GetPort() : 0;
  }

  // The plugin host's failures after its start, in order.
  std::vector<std::string> HostReports() {
    std::lock_guard lock(reports_.mu);
    return reports_.lines;
  }

  std::string BaseUrl() const { return server_ ? server_->BaseUrl() : ""; }
  std::shared_ptr<connect::HttpClient> http() const { return http_; }

  // A Connect call as JSON through the page handler.
  WindowReply Post(const std::string& procedure, const std::string& json) {
    connect::HttpClientRequest request;
    request.method = "POST";
    request.url = BaseUrl() + procedure;
    request.header.Set("Content-Type", "application/json");
    request.body = json;
    auto response = http_->Do(base::Context::Background(), std::move(request));
    EXPECT_TRUE(response) << procedure << ": " << response.error().Message();
    if (!response) return {};
    std::string content_type((*response)->header.GetOr("Content-Type"));
    return WindowReply{(*response)->status, base::ReadAll(**response).value_or(""), std::move(content_type)};
  }

  // The reply of a call that must succeed, decoded.
  template <typename Message>
  Message Call(const std::string& procedure, const std::string& json) {
    WindowReply reply = Post(procedure, json);
    EXPECT_EQ(reply.status, 200) << procedure << ": " << reply.body;
    Message out;
    auto read = shared::protocol::FromJson(reply.body, out);
    EXPECT_TRUE(read) << reply.body;
    return out;
  }

 private:
  // Fails the test when the window does not open (the rig is then unusable).
  void Open(const std::vector<base::testing::TreeEntry>& files, WindowRoadOptions options) {
    const auto vault =
        editor::testing::MakeVault(harness_.Path("vaults/notes"), "01HV0000000000000000000001",
                                   options.vault_name.empty() ? "notes" : options.vault_name, {});
    namespace fs = std::filesystem;
    using Kind = base::testing::TreeEntry::Kind;
    for (const auto& entry : files) {
      const fs::path at = fs::path(vault.Path) / entry.path;
      fs::create_directories(entry.kind == Kind::kFolder ? at : at.parent_path());
      if (entry.kind == Kind::kFile) std::ofstream(at, std::ios::binary) << entry.data;
      if (entry.kind == Kind::kSymlink) fs::create_symlink(entry.data, at);
    }
    harness_.Register(vault);
    for (size_t i = 0; i < options.listed.size(); ++i) {
      const std::string n = std::to_string(i + 2);
      listed_.push_back(editor::testing::MakeVault(harness_.Path("vaults/" + n),
                                                   "01HV00000000000000000000" + std::string(2 - n.size(), '0') + n,
                                                   options.listed[i], {}));
      harness_.Register(listed_.back());
    }

    // A host that runs no plugin process, with a catalog that lists none,
    // as a program with no plugins installed has it; or the real plugin
    // host over the installed plugins.
    host::HostConfig config{
        .index_path = harness_.config.paths.index_path,
        .report =
            [reports = &reports_](const base::Error& err) {
              std::lock_guard lock(reports->mu);
              reports->lines.push_back(err.Message());
            },
        .error_handler = [](const base::Error& err) { ADD_FAILURE() << "window: " << err.Message(); },
        .catalog = [](const plugin::catalog::localsource::EnabledPlugins&) {
          return plugin::catalog::catalog::Config{.Target = "desktop.editor"};
        },
    };
    if (options.installed.empty()) {
      auto opened_host = host::Host::Open(base::Context::Background(), std::move(config),
                                          {.plugins = host::NewAbsentPlugins(false)});
      ASSERT_TRUE(opened_host) << opened_host.error().Message();
      host_ = std::move(*opened_host);
    } else {
      // Built-in plugins alone start no program: the temporary tree will do.
      home_ = editor::testing::MakeHostHome(options.build_dir.empty() ? harness_.Path("build") : options.build_dir,
                                            "window-road", env_);
      for (const RoadPlugin& plugin : options.installed) {
        if (plugin.built_in) {
          plugin::catalog::manifest::Discovered built_in{.Dir = (home_ / "built-in" / plugin.id).string()};
          built_in.Manifest.ID = plugin.id;
          built_in.Manifest.Name = "Plugin " + plugin.id;
          built_in.Manifest.Version = "1.0.0";
          built_in.Manifest.Permissions = plugin.permissions;
          built_in.Manifest.ActivationEvents = plugin.activation_events;
          config.built_in_plugins[plugin.id] = {
              .Plugin = std::move(built_in),
              .BuiltIn = {.Serve = [](const std::map<std::string, std::string>&)
                              -> base::Result<std::shared_ptr<connect::HttpHandler>> {
                return quorl::v1::quorlv1connect::NewPluginLifecycleServiceHandler(std::make_shared<LifecycleOnly>())
                    .second;
              }}};
          continue;
        }
        if (!plugin.source_folder.empty()) {
          editor::testing::InstallPluginFolder(home_, plugin.id, plugin.source_folder, plugin.program, plugin.entry);
          continue;
        }
        editor::testing::InstallPluginProgram(home_, plugin.id, plugin.program, plugin.permissions,
                                              plugin.activation_events);
      }
      auto opened_host =
          editor::testing::OpenHostIn(home_, std::move(config),
                                      {.provisioning = std::move(options.provisioning), .clock = options.host_clock});
      ASSERT_TRUE(opened_host) << opened_host.error().Message();
      host_ = std::move(*opened_host);
    }
    if (options.before_window) options.before_window(*host_);
    editorplugins::WindowOverrides overrides;
    if (options.plugins) overrides.page_plugins = host::PagePlugins{.services = std::move(options.plugins)};
    overrides.services = std::move(options.services);
    overrides.clock = std::move(options.window_clock);
    overrides.text_plugins = options.text_plugins;
    if (options.watch_writes) {
      overrides.index_update = [watch = &watch_](shared::note::edit::IndexUpdater update) {
        return [watch, update = std::move(update)](const base::Context& ctx, const shared::note::domain::Vault& vault,
                                                   const std::vector<std::string>& paths) -> base::Result<void> {
          {
            std::lock_guard lock(watch->mu);
            watch->updated.insert(watch->updated.end(), paths.begin(), paths.end());
            if (watch->fail) return base::Fail(watch->fail);
          }
          return update(ctx, vault, paths);
        };
      };
      overrides.written_wake = [watch = &watch_, id = vault.ID](const shared::note::domain::VaultID& woken) {
        if (woken == id) ++watch->wakes;
      };
    }
    auto opened = editorplugins::Window::Open(
        base::Context::Background(), *host_,
        {.config = harness_.config, .options = {.vault = vault.ID.str()}, .overrides = std::move(overrides)});
    ASSERT_TRUE(opened) << opened.error().Message();
    window_ = std::move(*opened);
    vault_ = std::make_unique<VaultFolder>(vault);
    auto handler = window_->editor().Installation().NewHandler(
        connect::HandlerFunc([](auto&, auto& response) { connect::WriteNotFound(response); }));
    auto server = connect::LoopbackServer::Start(handler);
    ASSERT_TRUE(server) << server.error().Message();
    server_ = std::move(*server);
    ASSERT_TRUE(base::testing::Eventually([&] { return parts().core->runtime->IsReady(); }))
        << "the vault's first scan did not end";
    if (options.lent) {
      host::PluginRoles* roles = host::RolesOf(host_->plugins());
      ASSERT_NE(roles, nullptr) << "only the real plugin host has an endpoint to change";
      roles->lender.Update(options.lent);
    }
  }

  editor::Editor::Parts& parts() const { return editor::testing::EditorStages::Of(window_->editor()); }

  // What watch_writes sees of the window's writes, past the window.
  struct WriteWatch {
    std::atomic<int> wakes{0};
    std::mutex mu;
    base::Error fail;
    std::vector<std::string> updated;  // every path of every update, in order
  };

  // What the host reports, past the host (its reports may come from its
  // own threads as it closes).
  struct Reports {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  Reports reports_;
  // The temporary index and vault list, past everything that reads them.
  editor::testing::Harness harness_;
  // With installed plugins, their home in the build tree and HOME and the
  // XDG folders pointed into it, past the host.
  base::testing::ScopedEnv env_;
  std::filesystem::path home_;
  WriteWatch watch_;
  std::unique_ptr<VaultFolder> vault_;
  std::vector<shared::note::domain::Vault> listed_;
  std::unique_ptr<host::Host> host_;
  std::unique_ptr<editorplugins::Window> window_;
  std::unique_ptr<connect::LoopbackServer> server_;
  std::shared_ptr<connect::HttpClient> http_ = connect::NewCurlClient();
};

}  // namespace quorl::core::kernel::container::testing::window
