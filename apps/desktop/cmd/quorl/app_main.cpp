// quorl-app: the start of quorl once its command line was found well formed
// (quorl hands it over with the same arguments): the plugin services, the
// settings, the editor and the window shell.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app/options.h"
#include "desktop/app/editor.h"
#include "desktop/app/memory.h"
#include "desktop/app/run.h"
#include "desktop/app/window/window.h"
#include "desktop/internal/platform/paths.h"
#include "desktop/internal/shell/shell.h"
#include "desktop/internal/shutdown/lines.h"
#include "platform/webshell/webshell.h"

int main(int argc, char** argv) {
  using namespace quorl;
  // Before any thread allocates.
  desktop::app::CapMallocArenas();
  // Before the editor starts its threads: they set the environment.
  platform::webshell::ChoosePainting();
  platform::webshell::ChooseSessionBus();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = desktop::app::CommandLine().Parse(args);
  if (!parsed) {
    // quorl checked the line already; run by hand, it still says why.
    desktop::internal::shutdown::WriteLine(std::cerr, "quorl: " + parsed.error().Message());
    return 2;
  }
  // The main window's frame: the editor opens torn-off tabs through it, and
  // the shell fills it with the main window. It outlives both.
  auto frame = std::make_shared<desktop::internal::shell::WindowFrame>();
  desktop::app::Bindings bindings;
  bindings.editor = desktop::app::NewEditorOpener(frame);
  // The pages keep their data (the chat's conversations) across starts.
  const auto web = desktop::internal::platform::GetWebRoots(desktop::internal::platform::ThisProcess(), "web");
  bindings.shell = desktop::app::window::NewShell(*frame, {.data_dir = web.data, .cache_dir = web.cache});
  bindings.fatal = desktop::app::window::NewFatalReport();
  if (auto run = desktop::app::Run(parsed->options, std::move(bindings)); !run) {
    desktop::internal::shutdown::WriteLine(std::cerr, "quorl: " + run.error().Message());
    return 1;
  }
  return 0;
}
