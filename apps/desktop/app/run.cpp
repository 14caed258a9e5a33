#include "desktop/app/run.h"

#include <locale.h>

#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include "base/scope_exit.h"
#include "desktop/app/editor.h"
#include "desktop/internal/shutdown/lines.h"
#include "desktop/internal/shutdown/sequence.h"
#include "desktop/internal/themes/themes.h"
#include "desktop/internal/version/version.h"
#include "platform/env.h"

namespace quorl::desktop::app {
namespace {

namespace shutdown = internal::shutdown;
namespace platform = internal::platform;

struct Start {
  Bindings& b;
  std::ostream& out;
  std::ostream& err;
  host::Host& host;
};

// The launch scales, checked only when given (above 0).
base::Result<void> ValidateScales(host::Host& host, double interfaceScale, double textScale) {
  if (interfaceScale > 0) QUORL_RETURN_IF_ERROR(host.settings().CheckInterfaceScale("-interface-scale", interfaceScale));
  if (textScale > 0) QUORL_RETURN_IF_ERROR(host.settings().CheckTextScale("-text-scale", textScale));
  return base::Ok();
}

base::Result<void> RunWindow(Start& s, const Options& options, host::Config config) {
  // On every way out, as the very last thing: the plugins stop. On a
  // normal end the sequence stopped them already and this finds none.
  const shutdown::Step stopPlugins = shutdown::Report(
      "quorl", "plugins", s.err, [&host = s.host] { return host.plugins().StopPlugins(base::Context::Background()); });
  base::ScopeExit lastStop([&stopPlugins] { stopPlugins(); });

  QUORL_RETURN_IF_ERROR(ValidateScales(s.host, options.interface_scale, options.text_scale));

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::ScopeExit cancelOnExit([&cancel] { cancel(); });

  // Running plugins and those started later work within the resolved
  // profile and with their values of the file, which they follow from here.
  QUORL_ASSIGN_OR_RETURN(auto applied, s.host.ApplySettings(ctx, config));
  config = std::move(applied.config);

  ApplyMemoryLimit(config.profile.memory_budget_mib, s.b.set_memory_limit, s.b.getenv);

  Shell& shell = *s.b.shell;
  shell.MakeFrame();

  // The editor opens (the index, the shown vault) on a thread of its own
  // while the display starts here: each takes tens of milliseconds, and
  // neither needs the other.
  std::optional<base::Result<std::unique_ptr<Editor>>> opened;
  {
    std::jthread opening([&] {
      // The C locale for this thread while the editor opens, whatever the
      // process's becomes meanwhile: the display's start sets the user's
      // locale, and the opening reads and writes text and numbers in C's.
      locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr);
      if (c != nullptr) ::uselocale(c);
      base::ScopeExit restore([c] {
        if (c == nullptr) return;
        ::uselocale(LC_GLOBAL_LOCALE);
        ::freelocale(c);
      });
      opened.emplace(s.b.editor->Open(ctx, s.host, config, options.vault, s.out));
    });
    shell.StartDisplay();
  }
  QUORL_ASSIGN_OR_RETURN(auto editor, std::move(*opened));

  if (auto themed = editor->SetThemes(options.interface_scale, options.text_scale); !themed) {
    internal::themes::Report(s.out, themed.error());
  }
  editor->Report(applied.problems);

  FlushGuard flush(*editor);
  shutdown::Sequence sequence({
      shutdown::Report("quorl", "", s.err, [&editor] { return editor->Close(); }),
      stopPlugins,
      cancel,
  });
  // Before the cancellation and the last stop above: the pages flush (at
  // once when they already did), then the sequence runs unless the shell
  // ran it after a quit.
  base::ScopeExit takeDown([&] {
    (void)flush.Flush(ctx);
    sequence.Run();
  });

  shell.MakeWindowTracker();
  QUORL_RETURN_IF_ERROR(shell.MakeApplication(config, *editor, sequence, flush));
  shell.SetApplicationMenu();
  QUORL_RETURN_IF_ERROR(shell.MakeMainWindow());
  shell.ConnectWindow();
  shell.WatchClosing();
  return shell.Run();
}

}  // namespace

base::Result<void> Run(const Options& options, Bindings b) {
  std::ostream& out = b.out != nullptr ? *b.out : std::cout;
  std::ostream& err = b.err != nullptr ? *b.err : std::cerr;
  if (options.show_version) {
    out << internal::version::GetVersionLine("quorl") << '\n';
    out.flush();
    if (!out) return base::Fail(base::NewError("write version: the output refused it"));
    return base::Ok();
  }
  if (!b.editor) b.editor = NewEditorOpener();
  if (!b.shell) b.shell = UnboundShell();
  if (!b.fatal) b.fatal = UnboundFatalReport();
  if (!b.set_memory_limit) b.set_memory_limit = SetProcessMemoryLimit;
  if (!b.getenv) b.getenv = ::quorl::platform::EnvValue;
  const platform::Sources sources = b.sources ? *b.sources : platform::ThisProcess();

  host::Config config = platform::GetConfig(sources);
  // Built from the default configuration, before the flags enter it; its
  // log alone follows -index, beside the window's.
  auto services = platform::NewPluginServices({.target = "desktop.editor",
                                               .sources = sources,
                                               .index_path = options.index_path,
                                               .err = &err,
                                               .safe_mode = options.safe_mode,
                                               .overrides = std::move(b.host)});
  host::Host& host = *services.host;
  b.editor->UseKeyStore(services.key_store);

  if (!options.index_path.empty()) config.paths.index_path = options.index_path;
  if (!options.registry_path.empty()) config.paths.registry_path = options.registry_path;
  config.should_rebuild_index = options.rebuild_index;
  config.safe_mode = options.safe_mode;

  Start start{.b = b, .out = out, .err = err, .host = host};
  auto ran = RunWindow(start, options, config);
  if (ran) return ran;
  if (auto shown = b.fatal->Show(ran.error(), config); !shown) {
    return base::Fail(base::Join({ran.error(), shown.error()}));
  }
  return ran;
}

}  // namespace quorl::desktop::app
