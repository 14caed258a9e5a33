#include "desktop/app/window/window.h"

#include <filesystem>
#include <utility>

#include "desktop/internal/shell/fatal_report.h"
#include "desktop/internal/version/version.h"
#include "platform/webshell/webshell.h"

namespace quorl::desktop::app::window {
namespace {

namespace shell = internal::shell;

// The release and build the pages are told (the update check asks with them).
platform::webshell::ProgramInfo ProgramOfThisBuild() {
  const internal::version::BuildInfo build = internal::version::ThisBuild();
  return {std::string(build.release), internal::version::BuildNumber(build)};
}

// The main window's place is kept beside the vault list, so a run on a list
// of its own (a sandbox, a test) keeps its own.
std::string PlacePath(const host::Config& config) {
  const std::string& registry = config.paths.registry_path;
  if (registry.empty()) return "";
  return (std::filesystem::path(registry).parent_path() / "window.json").string();
}

class GtkShell final : public Shell {
 public:
  GtkShell(shell::WindowFrame& frame, platform::webshell::WebsiteData website)
      : frame_(frame), website_(std::move(website)) {}

  // The frame exists before the editor opens: it was handed to the opener.
  void MakeFrame() override {}
  void StartDisplay() override { (void)platform::webshell::StartDisplay(website_); }
  // The shell tracks its own windows and their hide and show.
  void MakeWindowTracker() override {}

  base::Result<void> MakeApplication(const host::Config& config, Editor& editor,
                                     internal::shutdown::Sequence& sequence, FlushGuard& /*flush*/) override {
    // An editor without a window (the stand-in) has nothing to show.
    auto* installation = editor.WindowInstallation();
    if (installation == nullptr) return base::Fail(ErrWindowNotBuilt());
    QUORL_ASSIGN_OR_RETURN(shell_, shell::Shell::Make({.installation = installation,
                                                       .frame = &frame_,
                                                       .interface = editor.Interface(),
                                                       .after_shutdown = [&sequence] { sequence.Run(); },
                                                       .ready = nullptr,
                                                       .program_info = ProgramOfThisBuild(),
                                                       .place_path = PlacePath(config)}));
    return base::Ok();
  }

  // GTK applications have no menu bar here.
  void SetApplicationMenu() override {}
  // The shell opens, connects and watches the main window when it runs.
  base::Result<void> MakeMainWindow() override { return base::Ok(); }
  void ConnectWindow() override {}
  void WatchClosing() override {}

  base::Result<void> Run() override {
    if (!shell_) return base::Fail(ErrWindowNotBuilt());
    return shell_->Run();
  }

 private:
  shell::WindowFrame& frame_;
  platform::webshell::WebsiteData website_;
  std::unique_ptr<shell::Shell> shell_;
};

class GtkFatalReport final : public FatalReport {
 public:
  base::Result<void> Show(const base::Error& err, const host::Config& config) override {
    return shell::ShowFatalReport(err, {.SettingsPath = config.paths.settings_path,
                                        .RegistryPath = config.paths.registry_path,
                                        .IndexPath = config.paths.index_path,
                                        .Build = internal::version::ThisBuild()});
  }
};

}  // namespace

std::unique_ptr<Shell> NewShell(internal::shell::WindowFrame& frame, platform::webshell::WebsiteData website) {
  return std::make_unique<GtkShell>(frame, std::move(website));
}
std::unique_ptr<FatalReport> NewFatalReport() { return std::make_unique<GtkFatalReport>(); }

}  // namespace quorl::desktop::app::window
