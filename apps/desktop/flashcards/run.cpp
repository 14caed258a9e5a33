// Before the platform services (run.h brings them): its table type is
// looked up from its own namespace, where their namespace would shadow the
// platform library.
#include "desktop/internal/shell/icons.h"

#include "desktop/flashcards/run.h"

#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/scope_exit.h"
#include "base/threads.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/pagefiles/pagefiles.h"
#include "core/kernel/adapter/window/shell/shell.h"
#include "core/kernel/container/edition/edition.h"
#include "core/kernel/container/host/page_plugins.h"
#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/container/host/themes.h"
#include "desktop/internal/platform/paths.h"
#include "desktop/internal/shell/lifecycle.h"
#include "desktop/internal/shell/shell.h"
#include "desktop/internal/shutdown/edition.h"
#include "desktop/internal/shutdown/lines.h"
#include "desktop/internal/shutdown/sequence.h"
#include "desktop/internal/themes/themes.h"
#include "desktop/internal/version/version.h"
#include "platform/webshell/webshell.h"

namespace quorl::desktop::flashcards {
namespace {

namespace host = core::kernel::container::host;

namespace edition = core::kernel::container::edition;
namespace ed = core::kernel::container::editor;
namespace page = core::kernel::adapter::window::page;
namespace pagefiles = core::kernel::adapter::window::pagefiles;
namespace wshell = core::kernel::adapter::window::shell;
namespace webshell = quorl::platform::webshell;
namespace dshell = internal::shell;
namespace shutdown = internal::shutdown;

constexpr int kWidth = 760;
constexpr int kHeight = 720;

// Shows one text to the user: a line on standard error.
void NotifyUser(std::string_view text) { shutdown::WriteLine(std::cerr, text); }

// The one window. Closing it, or a quit request, first asks the page's
// front-ends to write their unsaved edits (at most 3 s); a page that has
// none lets it close at once.
base::Result<void> RunApplication(const base::Context& program, std::shared_ptr<shared::protocol::connect::HttpHandler> handler,
                                  core::kernel::adapter::window::windowsvc::Window& record,
                                  shutdown::Sequence& sequence) {
  dshell::VaultFlush flush([&record](const base::Context& ctx) { return record.RequestFlush(ctx); });
  dshell::WindowTracker tracker;
  base::Threads tasks;
  std::atomic<webshell::Window*> window{nullptr};
  std::unique_ptr<webshell::Application> app;
  const dshell::Visibility shown{
      .hide = [&window] {
        if (auto* w = window.load()) w->Hide();
      },
      .show = [&window] {
        if (auto* w = window.load()) w->Show();
      },
  };
  // The page keeps its data across starts, in a folder apart from quorl's.
  const auto web = internal::platform::GetWebRoots(internal::platform::ThisProcess(), "flashcards-web");
  (void)webshell::StartDisplay({.data_dir = web.data, .cache_dir = web.cache});
  QUORL_ASSIGN_OR_RETURN(
      app, webshell::Application::Make(webshell::ApplicationOptions{
               .name = std::string(kLabel),
               .handler = dshell::SchemeHandler(std::move(handler)),
               .should_quit = [&] { return dshell::RequestQuit(flush, shown, [&app] { app->Quit(); }, tasks); },
               .after_shutdown = [&sequence] { sequence.Run(); },
               .icons = dshell::Icons(),
               .program = {std::string(internal::version::ThisBuild().release),
                           internal::version::BuildNumber(internal::version::ThisBuild())},
           }));
  auto ran = app->Run([&] {
    tracker.Add();
    window.store(app->OpenWindow(webshell::WindowOptions{
        .title = "quorl — flashcards",
        .width = kWidth,
        .height = kHeight,
        .address = "/",
        .frameless = true,
        .file_drops = false,
        .closing = [&] {
          webshell::Window* w = window.load();
          if (w == nullptr) return true;
          return dshell::HandleWindowClosing(dshell::Closing{
              .program = program,
              .tracker = &tracker,
              .going = &flush,
              .window = shown,
              .wait = [&record](const base::Context& ctx) { return record.WaitForFlush(ctx); },
              .close = [w] { w->Close(); },
              .tasks = &tasks,
          });
        },
    }));
  });
  // The waits for a late flush reach the window and the guard above.
  tasks.Close();
  app.reset();
  return ran;
}

base::Result<void> RunEdition(internal::platform::PluginServices& services, host::Config config) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::ScopeExit cancelOnExit([cancel = cancel] { cancel(); });
  host::Host& h = *services.host;

  // The problems of a readable settings file are shown nowhere here.
  QUORL_ASSIGN_OR_RETURN(auto applied, h.ApplySettings(ctx, config));
  config = std::move(applied.config);

  ed::Resources resources;
  resources.error_handler = [&h](const base::Error& err) { h.HandleError(err); };
  resources.chunks = std::make_shared<ed::ChunkTokens>();
  resources.settings_files = h.settings().Files();
  resources.log_entries = h.config().log;
  if (host::PluginRoles* roles = host::RolesOf(h.plugins())) resources.plugins.lender = &roles->lender;

  host::PagePlugins plugins = host::NewPagePlugins(h.plugins(), [&h](const base::Error& err) { h.HandleError(err); });
  // The edition's page under the root the page and file server read.
  static const wshell::RootedFiles kPages(pagefiles::EditionFiles(), pagefiles::kEditionRoot, page::kInterfaceRoot);
  edition::ShellOptions options;
  options.target = std::string(kTarget);
  options.out = &std::cerr;
  options.label = std::string(kLabel);
  options.inform = NotifyUser;
  options.frontend_ids = plugins.frontend_ids;
  options.plugin_dir = plugins.plugin_dir;
  options.plugin_services = plugins.services;
  options.pages = kPages.files();
  // Before the shell, so that the catalogue its theme service reads
  // outlives it.
  auto themes = host::OpenThemes(config, h.plugins());
  QUORL_ASSIGN_OR_RETURN(auto* index, h.OpenIndex(ctx, [&](const base::Context& c) {
    return edition::OpenEditionIndex(c, config, resources);
  }));
  QUORL_ASSIGN_OR_RETURN(auto opened, edition::OpenShell(ctx, *index, config, std::move(resources), options));
  edition::Shell& shell = *opened;

  shell.ServeThemes(themes.sources->catalog());

  shutdown::Sequence sequence(shutdown::EditionSequence(
      std::string(kLabel), std::cerr,
      {
          .cancel = cancel,
          .stop_plugins = [&h] { return h.plugins().StopPlugins(base::Context::Background()); },
          .close_vaults = [&shell] { shell.CloseVaults(); },
          .close_index = [&h] { return h.CloseIndex(); },
      }));
  base::ScopeExit runOnExit([&sequence] { sequence.Run(); });

  if (themes.error) internal::themes::Report(std::cerr, themes.error);

  QUORL_ASSIGN_OR_RETURN(auto interface, page::NewInterfaceServer(kPages.files()));
  return RunApplication(ctx, shell.NewHandler(std::move(interface)), shell.Window(), sequence);
}

}  // namespace

base::FlagSet<Options> CommandLine() {
  base::FlagSet<Options> flags(std::string(kLabel), "[flags]");
  flags.Text("index", &Options::index_path, "path to the index database")
      .Text("registry", &Options::registry_path, "path to the vault list")
      .Switch("version", &Options::show_version, "print the version and exit");
  return flags;
}

internal::platform::PluginServices NewServices(const std::string& index_path) {
  return internal::platform::NewPluginServices(
      {.target = std::string(kTarget), .label = std::string(kLabel), .index_path = index_path, .err = &std::cerr});
}

base::Result<void> Run(const Options& options, internal::platform::PluginServices& services) {
  host::Config config = internal::platform::GetConfig();
  if (!options.index_path.empty()) config.paths.index_path = options.index_path;
  if (!options.registry_path.empty()) config.paths.registry_path = options.registry_path;
  return RunEdition(services, std::move(config));
}

}  // namespace quorl::desktop::flashcards
