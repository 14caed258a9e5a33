// quorl_page_test_server [--vault FOLDER] [--port N] [--token T] [--no-vault] [--public-origin O]
//                        [--editor [--vault FOLDER]... [--choose FOLDER]
//                                  [--theme FILE]... [--interface-scale N] [--plugin FOLDER]...]
//                        [--edition [--vault FOLDER]... [--plugin FOLDER]... [--broken-list]]
//
// Copies FOLDER (when given) into a fresh vault, indexes it, shows it in the
// window (unless --no-vault) and serves the page on 127.0.0.1. Prints one line
//   {"url":"http://127.0.0.1:PORT","token":"T","vault":"/path/of/the/vault"}
// when it is ready, and ends on SIGTERM or SIGINT, or once its standard input
// ends: a test that is killed closes its end of the pipe, and the server
// (with the plugins it started) does not outlive it. Requests must name that
// host, or the host of --public-origin (such as "https://127.0.0.1:PORT"):
// the address of a proxy in front of this server that the page is opened on.
// The window is the editor's own, opened as with --editor below over a host
// that runs no plugin, but it serves only the notes, files and media of that
// vault (named "notes"), the window, the log and the plugin catalog (which
// lists none); the other services answer every call as not implemented.
//
// With --editor it serves the whole editor window instead (every window
// service, the vault list, workspace and search among them) on a temporary
// index and vault list: each --vault is copied into a vault named after its
// folder and put on the list, and the first is shown; with --no-vault they
// join the list only once the window shows none, so the page starts on the
// welcome screen. The folder dialog answers a copy of the --choose folder
// (or nothing without one). The theme service lists the built-in themes and,
// as the user's own, a copy of each --theme stylesheet; --interface-scale is
// the interface scale given for this launch, as the program's flag is.
// Each --plugin is an installed plugin folder (named by its manifest's id)
// that the catalog lists and whose files the page loads. A copy of each is
// installed below the build tree (the host runs no plugin program from the
// temporary folder) and a real plugin host runs their backends, so a call
// to a service a manifest declares reaches that plugin's process. The
// window opens over the host through the programs' own window object, so it
// is given what the program gives it: the plugins' events, processes,
// health notices, commands, query functions, connection types and host
// endpoint; without --plugin, over a host that runs none. Connection
// secrets go to a key store in memory.
//
// With --edition it serves the flashcards window instead, opened through the
// same window object: its own handler and page over a temporary index and
// vault list that holds a copy of each --vault, named after its folder, in
// the order given. Each --plugin is a plugin folder with a front-end, its id
// the folder's name, in the order given, that no process serves. With --broken-list the vault list file is spoilt once the window
// is open, so that listing the vaults fails.
//
// The controls under "/__test/<token>/":
//   POST flush             asks the open pages to flush; answers "written" or "unsaved"
//   POST task?id=&title=[&about=&count=&total=&error=&notice=1&cancellable=1]
//                          sets a task in the window's task list; cancelling
//                          a cancellable one removes it, as its work would
//   POST untask?id=        removes it
//   POST logs              the log's entries so far, one "source: message" a line (not --edition)
//   POST calls?name=P      how many calls of procedure P (such as "CancelSearch") arrived
//   POST daylog            the lines of the log's day files (--editor only)
//   POST found?query=Q     how many hits the window's word search has for Q in
//                          the shown vault, so far as it is indexed (--editor only)
//   POST detached          the ids of the tabs torn off so far, one a line; the
//                          window opens no page for them, the test does (--editor only)
//   POST opentabs          the open tabs as the window's plugin tools read them, one
//                          "kind<TAB>path<TAB>place" a line (--editor only)
//   POST keys              the key store's entries, one "name<TAB>value" a line (--editor only)
//   POST settings          the settings file as it is on disk; empty when there
//                          is none (--editor only)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/settings/store.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/pagefiles/pagefiles.h"
#include "core/kernel/adapter/window/shell/shell.h"
#include "core/kernel/container/editor/editor.h"
#include "core/kernel/container/edition/edition.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/editor/testing/stages.h"
#include "core/kernel/container/editor/testing/host_home.h"
#include "core/kernel/container/editorplugins/window.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/internal/adapter/plugin/manifests/manifests.h"
#include "plugin/catalog/manifestjson/reader.h"
#include "core/kernel/port/window/frame.h"
#include "core/kernel/port/window/testing/plugin_files.h"
#include "core/kernel/port/keystore/testing/memory_key_store.h"
#include "core/kernel/usecase/logs/logs.h"
#include "core/kernel/usecase/tasks/tasks.h"
#include "plugin/catalog/localsource/local_source.h"
#include "shared/protocol/connect/serve_content.h"

namespace {

namespace connect = quorl::shared::protocol::connect;
namespace page = quorl::core::kernel::adapter::window::page;
namespace pagefiles = quorl::core::kernel::adapter::window::pagefiles;

struct Flags {
  std::vector<std::string> vaults;
  uint16_t port = 0;
  std::string token;
  bool show = true;
  bool editor = false;
  bool edition = false;
  bool broken_list = false;
  std::vector<std::string> plugins;
  std::string choose;
  std::vector<std::string> themes;
  double interface_scale = 0;
  std::string public_origin;
};

bool ReadFlags(int argc, char** argv, Flags& flags) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--vault") {
      flags.vaults.push_back(value());
    } else if (arg == "--port") {
      flags.port = static_cast<uint16_t>(std::stoi(value()));
    } else if (arg == "--token") {
      flags.token = value();
    } else if (arg == "--no-vault") {
      flags.show = false;
    } else if (arg == "--editor") {
      flags.editor = true;
    } else if (arg == "--choose") {
      flags.choose = value();
    } else if (arg == "--edition") {
      flags.edition = true;
    } else if (arg == "--plugin") {
      flags.plugins.push_back(value());
    } else if (arg == "--theme") {
      flags.themes.push_back(value());
    } else if (arg == "--interface-scale") {
      flags.interface_scale = std::strtod(value().c_str(), nullptr);
    } else if (arg == "--broken-list") {
      flags.broken_list = true;
    } else if (arg == "--public-origin") {
      flags.public_origin = value();
    } else {
      std::fprintf(stderr, "unknown flag %s\n", arg.c_str());
      return false;
    }
  }
  return true;
}

std::vector<quorl::base::testing::TreeEntry> ReadFolder(const std::string& folder) {
  std::vector<quorl::base::testing::TreeEntry> files;
  if (folder.empty()) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    files.push_back(quorl::base::testing::File(std::filesystem::relative(entry.path(), folder).generic_string(), data.str()));
  }
  return files;
}

std::string NewToken() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", random());
    token += part;
  }
  return token;
}

std::string QueryValue(const std::string& query, const std::string& key) {
  std::stringstream parts(query);
  std::string part;
  while (std::getline(parts, part, '&')) {
    if (part.rfind(key + "=", 0) == 0) {
      std::string value = part.substr(key.size() + 1);
      std::string out;
      for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '+') {
          out += ' ';
        } else if (value[i] == '%' && i + 2 < value.size()) {
          out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += value[i];
        }
      }
      return out;
    }
  }
  return "";
}

// A JSON string of text (the vault's path may hold quotes or backslashes).
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void Answer(connect::ResponseWriter& response, int status, const std::string& text) {
  response.header().Set("Content-Type", "text/plain; charset=utf-8");
  response.WriteHeader(status);
  (void)response.Write(text);
}

// What the controls reach in the window at hand.
struct Controls {
  std::function<bool(const quorl::base::Context&)> flush;
  std::shared_ptr<quorl::core::kernel::usecase::tasks::Tasks> tasks;
  std::shared_ptr<quorl::core::kernel::usecase::logs::Entries> entries;  // null: no log
  std::function<std::vector<std::string>()> day_log;  // absent: no day files
  std::function<size_t(const quorl::base::Context&, const std::string& query)> found;  // absent: no search
  std::function<std::vector<std::string>()> detached;  // absent: no tear-offs
  std::function<std::string(const quorl::base::Context&)> open_tabs;  // absent: no kept tabs
  std::function<std::string()> keys;      // absent: no key store
  std::function<std::string()> settings;  // absent: no settings file
};

// The Host check and the controls in front of the window's page handler,
// counting the calls of each procedure on the way.
class Guard {
 public:
  Guard(std::string token, Controls controls) : controls_("/__test/" + std::move(token) + "/"), c_(std::move(controls)) {}

  void SetHost(std::string host) { host_ = std::move(host); }
  // The host of the origin a proxy in front serves the page on; it is let
  // through as the server's own is.
  void SetPublicOrigin(const std::string& origin) {
    const auto scheme = origin.find("://");
    public_host_ = scheme == std::string::npos ? origin : origin.substr(scheme + 3);
  }

  std::shared_ptr<connect::HttpHandler> Wrap(std::shared_ptr<connect::HttpHandler> inner) {
    return connect::HandlerFunc([this, inner](connect::HttpRequest& request, connect::ResponseWriter& response) {
      // A page of another name reaching this port (DNS rebinding) is refused;
      // the plugins' front-ends have hosts of their own on the same port.
      const std::string_view host = request.header.GetOr("Host");
      if (!IsOwnHost(host, host_) && (public_host_.empty() || !IsOwnHost(host, public_host_))) {
        Answer(response, 421, "wrong host");
        return;
      }
      if (request.path.rfind("/__test/", 0) != 0) {
        Count(request.path);
        inner->ServeHTTP(request, response);
        return;
      }
      if (request.path.rfind(controls_, 0) != 0 || request.method != "POST") {
        connect::WriteNotFound(response);
        return;
      }
      Control(request, response, request.path.substr(controls_.size()));
    });
  }

 private:
  // The server's host, or a plugin's host on its port
  // ("qx.acme.notes.plugin.localhost:8080" beside "127.0.0.1:8080").
  static bool IsOwnHost(std::string_view host, std::string_view own) {
    if (host == own) return true;
    const size_t colon = own.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string suffix = ".plugin.localhost" + std::string(own.substr(colon));
    return host.size() > suffix.size() && host.ends_with(suffix);
  }

  void Count(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return;
    std::lock_guard lock(mu_);
    ++calls_[path.substr(slash + 1)];
  }

  void Control(connect::HttpRequest& request, connect::ResponseWriter& response, const std::string& what) {
    if (what == "flush") {
      auto [ctx, cancel] = quorl::base::WithTimeout(request.context, std::chrono::seconds(3));
      const bool written = c_.flush(ctx);
      cancel();
      Answer(response, 200, written ? "written" : "unsaved");
    } else if (what == "task") {
      const auto number = [&](const char* key) { return std::strtoll(QueryValue(request.query, key).c_str(), nullptr, 10); };
      quorl::core::kernel::usecase::tasks::Task task{
          .ID = QueryValue(request.query, "id"),
          .Title = QueryValue(request.query, "title"),
          .About = QueryValue(request.query, "about"),
          .Count = number("count"),
          .Total = number("total"),
          .Error = QueryValue(request.query, "error"),
      };
      if (QueryValue(request.query, "notice") == "1") task.Kind = quorl::core::kernel::domain::task::TaskKind::kNotice;
      if (QueryValue(request.query, "cancellable") == "1") {
        // Weak: the list holds the hook.
        std::weak_ptr tasks = c_.tasks;
        task.Cancel = [tasks, id = task.ID] {
          if (auto list = tasks.lock()) list->Remove(id);
        };
      }
      c_.tasks->Set(std::move(task));
      Answer(response, 200, "ok");
    } else if (what == "untask") {
      c_.tasks->Remove(QueryValue(request.query, "id"));
      Answer(response, 200, "ok");
    } else if (what == "logs" && c_.entries) {
      std::string lines;
      for (const auto& entry : c_.entries->List()) lines += entry.Source + ": " + entry.Message + "\n";
      Answer(response, 200, lines);
    } else if (what == "calls") {
      std::lock_guard lock(mu_);
      Answer(response, 200, std::to_string(calls_[QueryValue(request.query, "name")]));
    } else if (what == "daylog" && c_.day_log) {
      std::string lines;
      for (const auto& line : c_.day_log()) lines += line + "\n";
      Answer(response, 200, lines);
    } else if (what == "found" && c_.found) {
      Answer(response, 200, std::to_string(c_.found(request.context, QueryValue(request.query, "query"))));
    } else if (what == "detached" && c_.detached) {
      std::string lines;
      for (const auto& id : c_.detached()) lines += id + "\n";
      Answer(response, 200, lines);
    } else if (what == "opentabs" && c_.open_tabs) {
      Answer(response, 200, c_.open_tabs(request.context));
    } else if (what == "keys" && c_.keys) {
      Answer(response, 200, c_.keys());
    } else if (what == "settings" && c_.settings) {
      Answer(response, 200, c_.settings());
    } else {
      connect::WriteNotFound(response);
    }
  }

  const std::string controls_;
  Controls c_;
  std::string host_;
  std::string public_host_;
  std::mutex mu_;
  std::map<std::string, int> calls_;
};

void PrintReady(const std::string& url, const std::string& token, const std::string& vault) {
  std::printf("{\"url\":%s,\"token\":%s,\"vault\":%s}\n", Quoted(url).c_str(), Quoted(token).c_str(),
              Quoted(vault).c_str());
  std::fflush(stdout);
}

void WaitForStop(const sigset_t& stop) {
  int signal = 0;
  sigwait(&stop, &signal);
}

// Serves handler behind the guard on the flags' port, says where, and waits
// for the stop signal; false when the server could not start (said on stderr).
bool ServeUntilStop(const Flags& flags, const sigset_t& stop, Guard& guard,
                    std::shared_ptr<connect::HttpHandler> handler, const std::string& vault) {
  connect::LoopbackServer::Options options;
  options.port = flags.port;
  auto server = connect::LoopbackServer::Start(guard.Wrap(std::move(handler)), options);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().Message().c_str());
    return false;
  }
  guard.SetHost((*server)->BaseUrl().substr(std::string("http://").size()));
  guard.SetPublicOrigin(flags.public_origin);
  PrintReady((*server)->BaseUrl(), flags.token, vault);
  WaitForStop(stop);
  (*server)->Close();
  return true;
}

namespace editor = quorl::core::kernel::container::editor;

// Answers every dialog with one folder (or nothing).
class ScriptedDialog final : public quorl::core::kernel::port::vault::FolderDialog {
 public:
  explicit ScriptedDialog(std::string folder) : folder_(std::move(folder)) {}
  quorl::base::Result<quorl::core::kernel::port::vault::ChosenFolder> ChooseFolder(const quorl::base::Context&,
                                                                                   std::string_view,
                                                                                   std::string_view) override {
    return quorl::core::kernel::port::vault::ChosenFolder{folder_, !folder_.empty()};
  }

 private:
  std::string folder_;
};

// The desktop frame as far as the page reaches it: a tear-off is taken as
// if its window opened, and the test opens that window's page itself.
class TearOffFrame final : public quorl::core::kernel::port::window::Frame {
 public:
  quorl::base::Result<void> DetachTab(const quorl::base::Context&,
                                      const quorl::core::kernel::domain::window::DetachedTab& tab) override {
    std::lock_guard lock(mu_);
    ids_.push_back(tab.Tab.ID);
    return quorl::base::Ok();
  }
  void ShowOpenTabs(const std::vector<quorl::core::kernel::domain::window::Tab>&, const std::string&,
                    const std::string&) override {}
  std::vector<std::string> Detached() const {
    std::lock_guard lock(mu_);
    return ids_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> ids_;
};

std::vector<std::pair<std::string, std::string>> Notes(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> notes;
  for (auto& entry : ReadFolder(folder)) notes.emplace_back(entry.path, entry.data);
  return notes;
}

// The name a copied folder's vault takes: the folder's own.
std::string FolderName(const std::string& folder) {
  std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
  if (path.filename().empty()) path = path.parent_path();
  return path.filename().string();
}

// A copy of each folder as a vault of the folder's name, with ids that
// count from 1.
std::vector<editor::Vault> CopyVaults(editor::testing::Harness& harness, const std::vector<std::string>& folders) {
  std::vector<editor::Vault> vaults;
  for (size_t i = 0; i < folders.size(); ++i) {
    const std::string name = FolderName(folders[i]);
    char id[48];
    std::snprintf(id, sizeof id, "01HV00000000000000000000%02zu", i + 1);
    vaults.push_back(editor::testing::MakeVault(harness.Path("vaults/" + std::to_string(i + 1)) / name, id, name,
                                                Notes(folders[i])));
  }
  return vaults;
}

namespace host = quorl::core::kernel::container::host;
namespace ep = quorl::core::kernel::container::editorplugins;

// The --plugin folders installed for a real plugin host: copied into
// build/test-plugins/pageserver.<pid>/plugins, which the host searches. The
// folder goes when this does, after the host.
class PluginHome {
 public:
  static quorl::base::Result<std::unique_ptr<PluginHome>> Install(const std::vector<std::string>& folders) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(QUORL_BINARY_DIR) / "test-plugins" / ("pageserver." + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root / "plugins", ec);
    if (ec) return quorl::base::Fail(quorl::base::NewError("make " + root.string() + ": " + ec.message()));
    std::unique_ptr<PluginHome> home(new PluginHome(root));
    for (const auto& folder : folders) {
      fs::copy(folder, root / "plugins" / FolderName(folder), fs::copy_options::recursive, ec);
      if (ec) return quorl::base::Fail(quorl::base::NewError("install " + folder + ": " + ec.message()));
    }
    return home;
  }
  ~PluginHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  PluginHome(const PluginHome&) = delete;
  PluginHome& operator=(const PluginHome&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::string PluginsDir() const { return (root_ / "plugins").string(); }

 private:
  explicit PluginHome(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path root_;
};

// The host the window opens over, with the window's log and the plugin
// catalog the page reads its plugins' names and commands from: over the
// installed copies a real plugin host runs the plugins; without a home,
// a host that runs none (so the window has none of their hooks) and a
// catalog with no sources, as a program with no plugins installed has it.
quorl::base::Result<std::unique_ptr<host::Host>> OpenHost(const PluginHome* home, const editor::Config& config,
                                       std::shared_ptr<quorl::core::kernel::usecase::logs::Entries> entries) {
  std::vector<std::string> dirs;
  if (home) dirs.push_back(home->PluginsDir());
  host::HostConfig host_config{
      .index_path = config.paths.index_path,
      .log = std::move(entries),
      .error_handler = [](const quorl::base::Error& err) { std::fprintf(stderr, "window: %s\n", err.Message().c_str()); },
      .catalog =
          [dirs](const quorl::plugin::catalog::localsource::EnabledPlugins&) {
            quorl::plugin::catalog::catalog::Config catalog{.Target = "desktop.editor"};
            if (!dirs.empty()) {
              catalog.Sources.push_back(std::make_shared<quorl::plugin::catalog::localsource::Source>(dirs, nullptr));
            }
            return catalog;
          },
  };
  if (!home) {
    return host::Host::Open(quorl::base::Context::Background(), std::move(host_config),
                            {.plugins = host::NewAbsentPlugins(false)});
  }
  return editor::testing::OpenHostIn(home->Root(), std::move(host_config));
}

// The plugins work with their values of the window's settings file and
// follow its changes, as the program has them do.
quorl::base::Result<void> FollowSettings(host::Host& opened, const editor::Config& config) {
  host::Config followed;
  followed.paths.settings_path = config.paths.settings_path;
  followed.paths.registry_path = config.paths.registry_path;
  QUORL_ASSIGN_OR_RETURN(auto applied, opened.ApplySettings(quorl::base::Context::Background(), followed));
  (void)applied;
  return quorl::base::Ok();
}

// The window's services the small window serves: the notes, files and
// media of its one vault, the window, the log and the plugin catalog.
void KeepSmallWindowServices(page::WindowServices& services, const editor::WindowParts&) {
  page::WindowServices kept;
  kept.window = std::move(services.window);
  kept.file = std::move(services.file);
  kept.note = std::move(services.note);
  kept.media = std::move(services.media);
  kept.catalog = std::move(services.catalog);
  kept.log = std::move(services.log);
  services = std::move(kept);
}

// The editor window (--editor), or without it the small window: the same
// window over one vault named "notes" (empty without --vault), serving only
// what KeepSmallWindowServices keeps, with no plugin, theme or folder
// dialog, ready once the vault's first scan ended.
int ServeEditor(const Flags& flags, const sigset_t& stop, std::shared_ptr<connect::HttpHandler> interface) {
  const bool small = !flags.editor;
  editor::testing::Harness harness;
  auto entries = std::make_shared<quorl::core::kernel::usecase::logs::Entries>();
  std::vector<editor::Vault> vaults =
      small ? std::vector<editor::Vault>{editor::testing::MakeVault(
                  harness.Path("vaults/notes"), "01HV0000000000000000000001", "notes",
                  Notes(flags.vaults.empty() ? "" : flags.vaults.front()))}
            : CopyVaults(harness, flags.vaults);
  std::string shown;
  if (flags.show) {
    for (const auto& vault : vaults) harness.Register(vault);
    if (!vaults.empty()) shown = vaults.front().ID.str();
  }
  auto frame = std::make_shared<TearOffFrame>();
  // The host outlives the window it lends to (the host closes as it goes),
  // and the plugins' folder the host.
  std::unique_ptr<PluginHome> plugin_home;
  if (!small && !flags.plugins.empty()) {
    auto installed = PluginHome::Install(flags.plugins);
    if (!installed) {
      std::fprintf(stderr, "%s\n", installed.error().Message().c_str());
      return 1;
    }
    plugin_home = std::move(*installed);
  }
  // The themes folder beside the vault list holds the --theme copies.
  const std::filesystem::path themes_dir = harness.Path("config/themes");
  std::filesystem::create_directories(themes_dir);
  for (const auto& theme : flags.themes) {
    std::filesystem::copy_file(theme, themes_dir / std::filesystem::path(theme).filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  auto opened_host = OpenHost(plugin_home.get(), harness.config, entries);
  if (!opened_host) {
    std::fprintf(stderr, "%s\n", opened_host.error().Message().c_str());
    return 1;
  }
  std::unique_ptr<host::Host> held_host = std::move(*opened_host);
  if (held_host->catalog() == nullptr) {
    std::fprintf(stderr, "no plugin catalog\n");
    return 1;
  }
  // The machine's credential store stands in memory, which the test reads.
  auto keys = std::make_shared<quorl::core::kernel::port::keystore::testing::MemoryKeyStore>();
  decltype(ep::WindowOverrides::services) services;
  if (small) services = KeepSmallWindowServices;
  auto opened = ep::Window::Open(quorl::base::Context::Background(), *held_host,
                                 {.config = harness.config,
                                  .options = {.vault = shown, .frame = frame},
                                  .key_store = keys,
                                  .interface = pagefiles::InterfaceFiles(),
                                  // The window's settings writes are numbered
                                  // apart from the host's, as the recorded
                                  // answers of the traffic test have them.
                                  .overrides = {.settings_files = nullptr, .services = std::move(services)}});
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().Message().c_str());
    return 1;
  }
  std::unique_ptr<ep::Window> held = std::move(*opened);
  editor::Editor* window = &held->editor();
  if (small) {
    // The vault is indexed before the page comes, as a page of a window
    // open for a while finds it.
    auto& stages = editor::testing::EditorStages::Of(*window);
    const auto scanned = [&] { return stages.core->runtime->IsReady(); };
    if (flags.show && !quorl::base::testing::Eventually(scanned, std::chrono::minutes(2))) {
      std::fprintf(stderr, "the vault's first scan did not end\n");
      return 1;
    }
  } else if (auto themed = held->ServeThemes(flags.interface_scale, 0); !themed) {
    std::fprintf(stderr, "%s\n", themed.error().Message().c_str());
    return 1;
  }
  if (!flags.show) {
    for (const auto& vault : vaults) harness.Register(vault);
  }
  std::string chosen;
  if (!flags.choose.empty()) {
    chosen = (harness.Path("chosen") / FolderName(flags.choose)).string();
    std::filesystem::create_directories(chosen);
    std::filesystem::copy(flags.choose, chosen, std::filesystem::copy_options::recursive);
  }
  if (!small) window->Installation().SetFolderDialog(std::make_shared<ScriptedDialog>(chosen));
  if (plugin_home) {
    if (auto followed = FollowSettings(*held_host, harness.config); !followed) {
      std::fprintf(stderr, "%s\n", followed.error().Message().c_str());
      return 1;
    }
  }

  Guard guard(flags.token, Controls{
                               .flush = [&](const quorl::base::Context& ctx) {
                                 return window->Installation().FlushPending(ctx);
                               },
                               .tasks = window->Tasks(),
                               .entries = entries,
                               .day_log = [&] { return harness.LogLines(); },
                               .found = [&](const quorl::base::Context& ctx, const std::string& query) -> size_t {
                                 using Stages = editor::testing::EditorStages;
                                 auto hits = Stages::FindText(*window).Execute(
                                     ctx, Stages::ShownVault(*window), query,
                                     quorl::core::kernel::usecase::search::Mode::kWords, 200);
                                 return hits ? hits->Results.size() : 0;
                               },
                               .detached = [frame] { return frame->Detached(); },
                               .open_tabs = [&](const quorl::base::Context& ctx) {
                                 auto open = window->PluginWindowing().window->ReadOpenTabs(ctx);
                                 if (!open) return "failed: " + open.error().Message() + "\n";
                                 std::string lines;
                                 for (const auto& tab : open->Tabs) lines += tab.Kind + "\t" + tab.Path + "\t" + tab.Place + "\n";
                                 return lines;
                               },
                               .keys = [keys] {
                                 std::string lines;
                                 for (const auto& [name, value] : keys->Items()) lines += name + "\t" + value + "\n";
                                 return lines;
                               },
                               .settings = [&harness]() -> std::string {
                                 auto path = quorl::core::kernel::adapter::settings::LocateFile(
                                     harness.config.paths.settings_path, harness.config.paths.registry_path);
                                 if (!path) return "";
                                 std::ifstream in(*path, std::ios::binary);
                                 std::stringstream text;
                                 text << in.rdbuf();
                                 return text.str();
                               },
                           });
  if (!ServeUntilStop(flags, stop, guard, window->Installation().NewHandler(std::move(interface)),
                      vaults.empty() ? "" : vaults.front().Path)) {
    return 1;
  }
  // The host takes the window's share back before the window closes, then
  // the window closes the index the host lent it.
  held_host->LendWindowing(nullptr);
  auto closed = held->Close();
  if (!closed) std::fprintf(stderr, "%s\n", closed.error().Message().c_str());
  // The window's parts unhook themselves from the host's plugins as they go
  // (the connections from the plugins' starts and names), so they go before
  // the host frees its plugins.
  held.reset();
  if (auto host_closed = held_host->Close(); !host_closed) {
    std::fprintf(stderr, "%s\n", host_closed.error().Message().c_str());
  }
  return 0;
}

namespace edition = quorl::core::kernel::container::edition;
namespace wshell = quorl::core::kernel::adapter::window::shell;

int ServeEdition(const Flags& flags, const sigset_t& stop) {
  editor::testing::Harness harness;  // the temporary index and vault list
  std::vector<editor::Vault> vaults = CopyVaults(harness, flags.vaults);
  for (const auto& vault : vaults) harness.Register(vault);

  std::vector<std::string> ids;
  std::vector<std::pair<std::string, std::string>> folders;
  for (const auto& folder : flags.plugins) {
    const std::string id = FolderName(folder);
    ids.push_back(id);
    folders.emplace_back(id, std::filesystem::absolute(folder).lexically_normal().string());
  }
  // Each front-end reaches what its manifest grants, as in the program.
  std::vector<std::pair<std::string, quorl::core::kernel::port::window::FrontendGrants>> grants;
  for (const auto& [id, folder] : folders) {
    auto manifest = quorl::plugin::catalog::manifestjson::ReadFile(folder + "/manifest.json");
    if (!manifest) continue;
    if (auto granted = quorl::core::kernel::internal::adapter::plugin::manifests::FrontendGrantsOf(*manifest)) {
      grants.emplace_back(id, std::move(*granted));
    }
  }
  auto fixed = std::make_shared<quorl::core::kernel::port::window::testing::FixedPlugins>(std::move(ids), std::move(folders));
  fixed->SetGrants(std::move(grants));
  // The edition's page under the root the page and file server read, as
  // the program has it.
  static const wshell::RootedFiles pages(pagefiles::EditionFiles(), pagefiles::kEditionRoot, page::kInterfaceRoot);
  // The built-in themes and, as the user's own, the --theme copies in the
  // themes folder beside the vault list, as for the editor.
  const std::filesystem::path themes_dir = harness.Path("config/themes");
  std::filesystem::create_directories(themes_dir);
  for (const auto& theme : flags.themes) {
    std::filesystem::copy_file(theme, themes_dir / std::filesystem::path(theme).filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  auto [ctx, cancel] = quorl::base::WithCancel(quorl::base::Context::Background());
  // A host that runs no plugin process: the page's plugins are the fixed
  // ones of the flags.
  auto opened_host = host::Host::Open(ctx, {.index_path = harness.config.paths.index_path},
                                      {.plugins = host::NewAbsentPlugins(false)});
  if (!opened_host) {
    std::fprintf(stderr, "%s\n", opened_host.error().Message().c_str());
    return 1;
  }
  std::unique_ptr<host::Host> held_host = std::move(*opened_host);
  auto opened = ep::Window::Open(ctx, *held_host,
                                 {.config = harness.config,
                                  .stages = ep::Stages::kEdition,
                                  .interface = pages.files(),
                                  .overrides = {.page_plugins = host::PagePlugins{
                                                    .plugin_dir = fixed, .frontend_ids = fixed}}});
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().Message().c_str());
    return 1;
  }
  std::unique_ptr<ep::Window> window = std::move(*opened);
  edition::Shell* shell = &window->shell();
  if (auto themed = window->ServeThemes(0, 0); !themed) {
    std::fprintf(stderr, "%s\n", themed.error().Message().c_str());
    return 1;
  }
  if (flags.broken_list) std::ofstream(harness.config.paths.registry_path, std::ios::trunc) << "{ not a vault list";

  auto interface = page::NewInterfaceServer(pages.files());
  if (!interface) {
    std::fprintf(stderr, "%s\n", interface.error().Message().c_str());
    return 1;
  }
  Guard guard(flags.token, Controls{
                               .flush = [&](const quorl::base::Context& c) { return shell->Window().RequestFlush(c); },
                               .tasks = shell->Tasks(),
                           });
  if (!ServeUntilStop(flags, stop, guard, shell->NewHandler(*interface), vaults.empty() ? "" : vaults.front().Path)) {
    return 1;
  }
  cancel();
  // The vaults, then the index the host lent the window.
  auto closed = window->Close();
  if (!closed) std::fprintf(stderr, "%s\n", closed.error().Message().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags;
  if (!ReadFlags(argc, argv, flags)) return 2;
  // The plugin host runs no program from the temporary folder, and the
  // plugins are installed below the build tree, which may itself lie in it
  // (a checkout under /tmp): as every test of the build does, this server
  // and the plugins it starts keep their temporary files in the build
  // tree's own folder, which holds no programs. Set before any thread.
  ::setenv("TMPDIR", QUORL_TEST_TMPDIR, 1);
  if (flags.token.empty()) flags.token = NewToken();

  // The signals are waited for below, on this thread only.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // Whoever started the server holds its standard input; when that ends
  // (the test ended, or was killed), the server stops as on SIGTERM.
  std::thread([] {
    char buffer[256];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    ::kill(::getpid(), SIGTERM);
  }).detach();

  if (flags.edition) return ServeEdition(flags, stop);
  auto interface = page::NewInterfaceServer(pagefiles::InterfaceFiles());
  if (!interface) {
    std::fprintf(stderr, "%s\n", interface.error().Message().c_str());
    return 1;
  }
  if (!flags.editor && flags.vaults.size() > 1) {
    std::fprintf(stderr, "one --vault without --editor\n");
    return 2;
  }
  return ServeEditor(flags, stop, *interface);
}
