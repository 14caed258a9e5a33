// quorl: the desktop notes program. This half reads the command line,
// answers -version, -h and a malformed line itself and hands "plugin" to
// quorl-plugin beside it; everything else is a start, which it hands to
// quorl-app beside it, each with the same arguments. It links neither the
// window's libraries nor the plugin command's, so a start loads only the
// window's and printing the version loads neither.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "desktop/app/options.h"
#include "desktop/internal/version/answers.h"

namespace {

using namespace quorl;
namespace version = desktop::internal::version;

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
    version::Fatal("quorl", "start: this program's own path is unknown");
    return 1;
  }
  ::execv(program.c_str(), argv);
  version::Fatal("quorl", "start " + program + ": " + std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args.front() == "plugin") return HandOver("quorl-plugin", argv);

  const auto flags = desktop::app::CommandLine();
  auto parsed = flags.Parse(args);
  if (!parsed) return version::AnswerRefusedLine(parsed.error(), flags.Usage());
  if (parsed->options.show_version) return version::PrintVersion("quorl");
  return HandOver("quorl-app", argv);
}
