// quorl-flashcards: the flashcards edition on the same core as quorl. It
// builds the plugin services for its own surface before reading its flags,
// so that -version still runs (and reports) the plugin discovery, applies the
// settings without showing their problems, and then opens its reduced host.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/flags.h"
#include "desktop/internal/platform/services.h"
#include "desktop/internal/shutdown/lines.h"
#include "desktop/internal/version/version.h"

namespace {

using namespace quorl;
namespace platform = desktop::internal::platform;
namespace host = core::kernel::container::host;

constexpr std::string_view kLabel = "quorl-flashcards";
constexpr std::string_view kTarget = "desktop.flashcards";

struct Options {
  std::string index_path;
  std::string registry_path;
  bool show_version = false;
};

base::FlagSet<Options> CommandLine() {
  base::FlagSet<Options> flags(std::string(kLabel), "[flags]");
  flags.Text("index", &Options::index_path, "path to the index database")
      .Text("registry", &Options::registry_path, "path to the vault list")
      .Switch("version", &Options::show_version, "print the version and exit");
  return flags;
}

// Written with write(2), so that a closed or full output is seen.
bool WriteAll(int fd, std::string_view text, int& error) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Fatal(std::string_view message) {
  int ignored = 0;
  (void)WriteAll(STDERR_FILENO, std::string(kLabel) + ": " + std::string(message) + "\n", ignored);
}

platform::PluginServices MakeServices(std::ostream& err) {
  auto services =
      platform::NewPluginServices({.target = std::string(kTarget), .label = std::string(kLabel), .err = &err});
  services.host->SetErrorHandler([&err](const base::Error& e) {
    desktop::internal::shutdown::WriteLine(err, std::string(kLabel) + ": " + e.Message());
  });
  // The edition never runs in safe mode.
  services.host->SetSafeMode(false);
  return services;
}

base::Result<void> Run(platform::PluginServices& services, host::Config config) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  struct CancelOnExit {
    base::CancelFunc cancel;
    ~CancelOnExit() { cancel(); }
  } cancelOnExit{cancel};

  // The problems of a readable settings file are shown nowhere here.
  QUORL_ASSIGN_OR_RETURN(auto applied, services.host->settings().Apply(ctx, config));
  config = std::move(applied.config);
  services.host->plugins().SetPerformance(ctx, config.profile);

  return base::Fail(base::NewError("the flashcards window cannot be opened by this build"));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  host::Config config = platform::GetConfig();
  auto services = MakeServices(std::cerr);

  const auto flags = CommandLine();
  auto parsed = flags.Parse(args);
  if (!parsed) {
    int ignored = 0;
    if (base::Is(parsed.error(), base::ErrHelp())) {
      return WriteAll(STDOUT_FILENO, flags.Usage(), ignored) ? 0 : 1;
    }
    (void)WriteAll(STDERR_FILENO, parsed.error().Message() + "\n" + flags.Usage(), ignored);
    return 2;
  }
  if (parsed->options.show_version) {
    int error = 0;
    if (!WriteAll(STDOUT_FILENO, desktop::internal::version::GetVersionLine(kLabel) + "\n", error)) {
      Fatal(std::string("write version: ") + std::strerror(error));
      return 1;
    }
    return 0;
  }
  if (!parsed->options.index_path.empty()) config.paths.index_path = parsed->options.index_path;
  if (!parsed->options.registry_path.empty()) config.paths.registry_path = parsed->options.registry_path;

  if (auto ran = Run(services, std::move(config)); !ran) {
    Fatal(ran.error().Message());
    return 1;
  }
  return 0;
}
