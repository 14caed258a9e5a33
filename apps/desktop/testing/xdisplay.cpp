/*
 * Asks an X display about its windows and screenshots by running command-line tools and parsing
 * what they print, and keeps openbox running there as the window manager. The queries go through
 * Tool, which finds the program on PATH, bounds its time where it can and gives back its standard
 * output. A tool that is missing or does not start gives "", which the parsers turn into empty
 * lists or zero sizes rather than errors. Openbox takes the same route to learn whether the
 * display is managed.
 */
#include "desktop/testing/xdisplay.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "base/context.h"
#include "base/testing/eventually.h"
#include "base/unicode.h"
#include "desktop/testing/program.h"

namespace quorl::desktop::testing {

std::optional<std::string> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  std::string folder;
  // The folders are tried in PATH order and the first executable match wins; with PATH unset the
  // stream is empty and nothing is found.
  while (std::getline(folders, folder, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

std::vector<std::string> DisplayEnvironment() {
  std::vector<std::string> env = PassedEnvironment({"DISPLAY", "XAUTHORITY"});
  env.push_back("NO_AT_BRIDGE=1");
  return env;
}

std::string WhyNoDisplay() {
  if (!std::getenv("DISPLAY")) return "no X display: run under xvfb-run (install xvfb)";
  for (const char* tool : {"xdotool", "wmctrl", "openbox"}) {
    if (!FindProgram(tool)) return "xdotool, wmctrl and openbox are needed for the window tests";
  }
  return "";
}

std::string Tool(const std::string& name, const std::vector<std::string>& args) {
  auto program = FindProgram(name);
  if (!program) return "";
  std::vector<std::string> env = DisplayEnvironment();
  // The child gets exactly this environment and DisplayEnvironment holds no PATH, so ours is added
  // for tools that look up programs themselves.
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  // A tool asked about a window that went away meanwhile can wait for ever
  // (import does): a minute is far past any answer, and then it is ended.
  const auto timeout = FindProgram("timeout");
  if (!timeout) {
    auto run = RunProgram(*program, args, env);
    return run ? run->out : "";
  }
  // timeout sends TERM after 60 seconds, and KILL 5 seconds later if the tool is still there.
  std::vector<std::string> bounded = {"-k", "5", "60", *program};
  bounded.insert(bounded.end(), args.begin(), args.end());
  auto run = RunProgram(*timeout, bounded, env);
  return run ? run->out : "";
}

std::vector<std::pair<std::string, std::string>> Windows() {
  std::vector<std::pair<std::string, std::string>> windows;
  std::stringstream lines(Tool("wmctrl", {"-l"}));
  std::string line;
  while (std::getline(lines, line)) {
    std::stringstream fields(line);
    std::string id, desktop, host, title;
    fields >> id >> desktop >> host;
    // The title is the rest of the line, spaces included, once the padding is skipped: "0x01 0
    // host My note" gives the id "0x01" and the title "My note".
    std::getline(fields >> std::ws, title);
    windows.emplace_back(id, title);
  }
  return windows;
}

std::vector<std::string> WindowIDs(const std::string& title) {
  std::vector<std::string> ids;
  for (const auto& [id, shown] : Windows()) {
    if (shown == title) ids.push_back(id);
  }
  return ids;
}

bool IsVisible(const std::string& title) {
  // xdotool reads the name as a regular expression; the anchors make "quorl" miss a window titled
  // "quorl settings".
  return !Tool("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}).empty();
}

std::string DisplayState() {
  return "manager: " + Tool("wmctrl", {"-m"}) + "managed: " + Tool("wmctrl", {"-l"}) +
         "quorl windows: " + Tool("xdotool", {"search", "--name", "quorl"});
}

Geometry GeometryOf(const std::string& id) {
  Geometry g;
  const std::string text = Tool("xdotool", {"getwindowgeometry", id});
  // Where the label is missing, find gives npos, min turns that into the end of the text, and
  // sscanf then reads an empty string and leaves the zeros in place.
  std::sscanf(text.c_str() + std::min(text.size(), text.find("Position: ")), "Position: %d,%d", &g.x, &g.y);
  std::sscanf(text.c_str() + std::min(text.size(), text.find("Geometry: ")), "Geometry: %dx%d", &g.width, &g.height);
  return g;
}

std::string Pixel(const std::filesystem::path& shot, int x, int y) {
  const std::string text = Tool("convert", {shot.string(), "-crop", "1x1+" + std::to_string(x) + "+" +
                                            std::to_string(y), "txt:"});
  // convert's header line starts with '#' too, so the search begins at the first newline. Without
  // a colour the whole text is returned, so a failed comparison shows what was printed.
  const size_t hash = text.find('#', text.find('\n'));
  return hash == std::string::npos ? text : base::ToLowerASCII(text.substr(hash, 7));
}

std::vector<std::string> Column(const std::filesystem::path& shot, int x, int y, int height) {
  const std::string text = Tool("convert", {shot.string(), "-crop",
                                            "1x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
                                                std::to_string(y),
                                            "txt:"});
  // One line a pixel after the header: "0,12: (r,g,b)  #RRGGBB  srgb(…)".
  std::vector<std::string> colours;
  std::stringstream lines(text);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) colours.push_back(base::ToLowerASCII(line.substr(hash, 7)));
  }
  return colours;
}

std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  std::stringstream found(Tool("pgrep", {"-P", std::to_string(pid)}));
  for (pid_t child; found >> child;) children.push_back(child);
  return children;
}

Openbox::Openbox() {
  auto program = FindProgram("openbox");
  if (!program) return;
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path log =
      std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("openbox." + std::to_string(::getpid()) + ".log");
  // A manager that ends before it manages (a display slow to take clients)
  // is started again; what it printed is kept for the failure message.
  constexpr int kTries = 3;
  std::string why;
  // exec turns the shell into openbox, so the pid watched and killed below is openbox's own. The
  // paths go in as $0 and $1, which spares them any quoting in the script.
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    // Its output goes to a file: a pipe nobody reads would stop it once full.
    auto spawned = platform::Spawn({.program = "/bin/sh",
                                    .args = {"-c", "exec \"$0\" >\"$1\" 2>&1", *program, log.string()},
                                    .env = DisplayEnvironment()});
    if (!spawned) {
      why = spawned.error().Message();
      continue;
    }
    spawned_ = std::move(*spawned);
    process_ = spawned_->process;
    const pid_t pid = process_->Pid();
    (void)base::testing::Eventually([&] { return Managing() || Ended(pid); }, std::chrono::seconds(60));
    if (Managing()) break;
    std::ifstream in(log);
    why = "try " + std::to_string(attempt) + ": " +
          std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    (void)process_->Kill();
    (void)process_->Wait(base::Context::Background());
    // A null process_ after the loop means that no try succeeded; the message below and the
    // destructor both go by it.
    process_.reset();
    spawned_.reset();
  }
  std::error_code ec;
  std::filesystem::remove(log, ec);
  if (!process_) std::cerr << "openbox never managed the display " << (std::getenv("DISPLAY") ?: "") << ": " << why << "\n";
}

bool Openbox::Managing() { return !Tool("wmctrl", {"-m"}).empty(); }

Openbox::~Openbox() {
  if (process_) {
    (void)process_->Kill();
    (void)process_->Wait(base::Context::Background());
  }
}

}  // namespace quorl::desktop::testing
