// quorl: the desktop notes program. This half reads the command line,
// answers -version, -h and a malformed line itself and hands "plugin" to
// quorl-plugin beside it; everything else is a start, which it hands to
// quorl-app beside it, each with the same arguments. It links neither the
// window's libraries nor the plugin command's, so a start loads only the
// window's and printing the version loads neither.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <string>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "base/flags.h"
#include "desktop/app/options.h"
#include "desktop/internal/version/version.h"

namespace {

using namespace quorl;

// Written with write(2) rather than through std::cout, so that a closed or
// full standard output is seen and reported (">&-", "> /dev/full").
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
  (void)WriteAll(STDERR_FILENO, "quorl: " + std::string(message) + "\n", ignored);
}

// The program named name in this binary's folder: quorl-app runs the
// start, quorl-plugin the plugin command.
std::string ProgramBeside(std::string_view name) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return (self.parent_path() / name).string();
}

// Replaces this process with the program named name beside it, handing it
// the same arguments; returns only when that failed.
int HandOver(std::string_view name, char** argv) {
  const std::string program = ProgramBeside(name);
  if (program.empty()) {
    Fatal("start: this program's own path is unknown");
    return 1;
  }
  ::execv(program.c_str(), argv);
  Fatal("start " + program + ": " + std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args.front() == "plugin") return HandOver("quorl-plugin", argv);

  const auto flags = desktop::app::CommandLine();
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
    if (!WriteAll(STDOUT_FILENO, desktop::internal::version::GetVersionLine("quorl") + "\n", error)) {
      Fatal(std::string("write version: ") + std::strerror(error));
      return 1;
    }
    return 0;
  }

  return HandOver("quorl-app", argv);
}
