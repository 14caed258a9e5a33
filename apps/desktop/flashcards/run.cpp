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
#include "core/kernel/container/editorplugins/window.h"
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
namespace ep = core::kernel::container::editorplugins;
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

  // The edition's page under the root the page and file server read.
  static const wshell::RootedFiles kPages(pagefiles::EditionFiles(), pagefiles::kEditionRoot, page::kInterfaceRoot);
  QUORL_ASSIGN_OR_RETURN(auto window, ep::Window::Open(ctx, h,
                                                       {.config = std::move(applied.config),
                                                        .stages = ep::Stages::kEdition,
                                                        .edition = {.target = std::string(kTarget),
                                                                    .out = &std::cerr,
                                                                    .label = std::string(kLabel),
                                                                    .inform = NotifyUser},
                                                        .interface = kPages.files()}));
  auto themed = window->ServeThemes(0, 0);

  // Unlike quorl's window, the edition's shows no vault of its own: its
  // vaults are opened on a plugin's asking and read by plugin calls alone.
  // So the program's context ends first (the index file's follower and the
  // indexing runs stop), then the plugins stop while the vaults they read
  // are still open, so that their last calls finish and the window takes
  // its share back with none inside; only then does the window close its
  // stages in reverse and the index.
  shutdown::Sequence sequence(shutdown::EditionSequence(
      std::string(kLabel), std::cerr,
      {
          .cancel = cancel,
          .stop_plugins = [&h] { return h.plugins().StopPlugins(base::Context::Background()); },
          // The index's close is told by the next step, which has its answer.
          .close_vaults = [&window] { (void)window->Close(); },
          .close_index = [&h] { return h.CloseIndex(); },
      }));
  base::ScopeExit runOnExit([&sequence] { sequence.Run(); });

  if (!themed) internal::themes::Report(std::cerr, themed.error());

  QUORL_ASSIGN_OR_RETURN(auto interface, page::NewInterfaceServer(kPages.files()));
  edition::Shell& shell = window->shell();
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
