#include "desktop/testing/journey.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "base/context.h"
#include "base/testing/eventually.h"
#include "platform/sqlite/db.h"
#include "platform/sqlite/rows.h"
#include "platform/sqlite/sqlite_driver.h"

// Last: Xlib's macros (None, Status, Bool) would shadow names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace quorl::desktop::testing {
namespace {

namespace fs = std::filesystem;
using base::testing::Eventually;

const std::string kDash = "\xE2\x80\x94";  // the title's "—"

// "" when it cannot be read: a process's file under /proc fails to read
// once the process is gone.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    return {std::istreambuf_iterator<char>(in), {}};
  } catch (const std::ios_base::failure&) {
    return "";
  }
}

// The parent of a process, from /proc (0 when it is gone).
pid_t ParentOf(pid_t pid) {
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so
  // the fields are read after its last ")".
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

std::vector<pid_t> AllProcesses() {
  std::vector<pid_t> pids;
  DIR* dir = ::opendir("/proc");
  if (!dir) return pids;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  ::closedir(dir);
  return pids;
}

}  // namespace

Journey::Journey(BuildPaths build) : build_(std::move(build)), plugins_(build_.bundled_plugins) {}

Journey::~Journey() {
  // A journey that failed midway leaves no program behind: the object's
  // end kills what still runs.
  app_.reset();
}

fs::path Journey::Sandbox() const { return home_.Root() / "run"; }
fs::path Journey::Vault() const { return Sandbox() / "Sample vault"; }
fs::path Journey::IndexFile() const { return Sandbox() / "index.db"; }

base::Result<void> Journey::Prepare() {
  std::error_code ec;
  fs::create_directories(Sandbox(), ec);
  if (!ec) fs::copy(build_.sample_vault, Vault(), fs::copy_options::recursive, ec);
  if (ec) return base::Fail(base::NewError("copying the sample vault: " + ec.message()));
  // As make run leaves it: Welcome.md the newest note (the copy gives every
  // file one instant, so the others go a minute back).
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::recursive_directory_iterator(Vault())) {
    if (entry.is_regular_file()) fs::last_write_time(entry.path(), now - std::chrono::minutes(1), ec);
  }
  fs::last_write_time(Vault() / "Welcome.md", now, ec);
  auto listed = RunProgram(build_.devvault, {(Sandbox() / "vaults.json").string(), Vault().string()},
                           home_.Environment());
  if (!listed) return base::Fail(listed.error());
  if (listed->code != 0) return base::Fail(base::NewError("devvault: " + listed->err));
  return base::Ok();
}

fs::path Journey::UserPluginsFolder() const { return home_.ConfigHome() / "quorl" / "plugins"; }

std::vector<std::string> Journey::Environment(const std::vector<std::string>& extra_env) const {
  std::vector<std::string> env;
  for (auto& entry : home_.Environment()) {
    if (!entry.starts_with("TMPDIR=")) env.push_back(std::move(entry));
  }
  // A temporary folder of its own, as a user's program has beside its
  // vaults: the plugin host refuses to run programs from below it, and the
  // test's own one holds the sandbox.
  const fs::path temp = home_.Root() / "tmp";
  std::error_code ec;
  fs::create_directories(temp, ec);
  env.push_back("TMPDIR=" + temp.string());
  for (auto& entry : DisplayEnvironment()) env.push_back(entry);
  // No session bus here: GTK keeps its settings in memory.
  env.push_back("GSETTINGS_BACKEND=memory");
  env.push_back("QUORL_PLUGINS_PATH=" + plugins_.string());
  // As make run gives it: the model plugins find the runtime beside them.
  env.push_back("QUORL_ONNX_RUNTIME_LIB=" + (fs::path(build_.bundled_plugins) / "onnxruntime/libonnxruntime.so.1").string());
  // And the recognition models under the names the recogniser reads, as
  // make run lays them out.
  if (!build_.ocr_models.empty()) {
    const fs::path ocr = home_.Root() / "models/ocr";
    fs::create_directories(ocr, ec);
    for (const auto& [from, to] : {std::pair{"ch_PP-OCRv4_det_infer.onnx", "pp-ocr-det.onnx"},
                                   std::pair{"ch_PP-OCRv4_rec_infer.onnx", "pp-ocr-rec.onnx"},
                                   std::pair{"ppocr_keys_v1.txt", "pp-ocr-keys.txt"}}) {
      fs::copy_file(fs::path(build_.ocr_models) / from, ocr / to, fs::copy_options::skip_existing, ec);
    }
    env.push_back("QUORL_OCR_DIR=" + ocr.string());
  }
  for (const auto& entry : extra_env) env.push_back(entry);
  return env;
}

base::Result<void> Journey::Start(const std::vector<std::string>& extra_env) {
  const std::vector<std::string> env = Environment(extra_env);
  app_ = std::make_unique<StartedProgram>(
      build_.program,
      std::vector<std::string>{"-registry", (Sandbox() / "vaults.json").string(), "-index", IndexFile().string()},
      env);
  if (!app_->Started()) return base::Fail(app_->Started().error());
  window_ = WindowTitled("quorl " + kDash + " Sample vault");
  if (window_.empty()) return base::Fail(base::NewError("no window showed: " + DisplayState() + app_->Err()));
  // The page has started once the search box shows at the right of the
  // title bar: its top edge is drawn unlike the bar above it.
  const auto g = Where();
  const bool drawn = Eventually([&] {
    const auto shot = ScreenShot("journey-start.png");
    return Pixel(shot, g.x + 1040, g.y + 4) != Pixel(shot, g.x + 1040, g.y + 2);
  }, kJourneyPatience);
  if (!drawn) return base::Fail(base::NewError("the page never drew its title bar"));
  (void)Tool("xdotool", {"windowactivate", "--sync", window_});
  return base::Ok();
}

base::Result<void> Journey::StartFlashcards(const std::vector<std::string>& extra_env) {
  if (build_.flashcards.empty()) return base::Fail(base::NewError("this test was not given quorl-flashcards"));
  app_ = std::make_unique<StartedProgram>(
      build_.flashcards,
      std::vector<std::string>{"-registry", (Sandbox() / "vaults.json").string(), "-index", IndexFile().string()},
      Environment(extra_env));
  if (!app_->Started()) return base::Fail(app_->Started().error());
  window_ = WindowTitled("quorl " + kDash + " flashcards");
  if (window_.empty()) return base::Fail(base::NewError("no window showed: " + DisplayState() + app_->Err()));
  // The page has started once it drew over the window's blank background:
  // its title row differs from the empty middle of the window.
  const auto g = Where();
  const bool drawn = Eventually([&] {
    const auto shot = ScreenShot("journey-start.png");
    return Pixel(shot, g.x + 20, g.y + 16) != Pixel(shot, g.x + g.width / 2, g.y + g.height - 20);
  }, kJourneyPatience);
  if (!drawn) return base::Fail(base::NewError("the page never drew"));
  (void)Tool("xdotool", {"windowactivate", "--sync", window_});
  return base::Ok();
}

std::string Journey::WindowTitled(const std::string& title, std::chrono::milliseconds patience) {
  std::vector<std::string> ids;
  (void)Eventually([&] { return (ids = WindowIDs(title)).size() == 1; }, patience);
  return ids.size() == 1 ? ids.front() : "";
}

bool Journey::Titled(const std::string& name) const {
  return Eventually([&] {
    const auto ids = WindowIDs("quorl " + kDash + " " + name);
    return std::find(ids.begin(), ids.end(), window_) != ids.end();
  }, kJourneyPatience);
}

void Journey::Keys(const std::string& keys) const {
  // To the focused window: xdotool's --window sends synthetic events, which
  // GTK drops.
  (void)Tool("xdotool", {"key", "--clearmodifiers", keys});
}

void Journey::Type(const std::string& text) const {
  (void)Tool("xdotool", {"type", "--delay", "30", text});
}

void Journey::KeysAtOnce(const std::vector<std::string>& keys) const {
  std::vector<std::string> args{"key", "--clearmodifiers", "--delay", "0"};
  args.insert(args.end(), keys.begin(), keys.end());
  (void)Tool("xdotool", args);
}

void Journey::Click(int x, int y) const {
  const auto g = Where();
  (void)Tool("xdotool", {"mousemove", std::to_string(g.x + x), std::to_string(g.y + y), "click", "1"});
}

void Journey::DoubleClick(int x, int y) const {
  const auto g = Where();
  (void)Tool("xdotool", {"mousemove", std::to_string(g.x + x), std::to_string(g.y + y), "click", "--repeat", "2", "1"});
}

std::string Journey::Clipboard() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return "";
  const ::Window asker = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom into = XInternAtom(display, "QUORL_JOURNEY_PASTE", False);
  XConvertSelection(display, clipboard, utf8, into, asker, CurrentTime);
  XFlush(display);
  // The holder answers with SelectionNotify; a holder that never does is
  // given up on, as a pasting program would.
  std::string text;
  bool answered = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!answered && std::chrono::steady_clock::now() < until) {
    while (!answered && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != SelectionNotify) continue;
      answered = true;
      if (event.xselection.property == None) break;
      Atom type = None;
      int format = 0;
      unsigned long count = 0, left = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, asker, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &left,
                             &data) == Success &&
          data != nullptr) {
        if (format == 8) text.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
      }
    }
    pollfd wake{.fd = ConnectionNumber(display), .events = POLLIN, .revents = 0};
    if (!answered) (void)::poll(&wake, 1, 100);
  }
  XDestroyWindow(display, asker);
  XCloseDisplay(display);
  return text;
}

fs::path Journey::Shot(const std::string& name) const {
  fs::create_directories(build_.shots);
  const fs::path shot = fs::path(build_.shots) / name;
  (void)Tool("import", {"-window", window_, shot.string()});
  return shot;
}

fs::path Journey::ScreenShot(const std::string& name) const {
  const fs::path shot = home_.Root() / name;
  (void)Tool("import", {"-window", "root", shot.string()});
  return shot;
}

std::string Journey::Read(const std::string& path) const { return ReadAll(Vault() / path); }

std::string Journey::Log() const {
  std::vector<fs::path> days;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Sandbox() / "logs", ec)) days.push_back(entry.path());
  std::sort(days.begin(), days.end());
  std::string all;
  for (const auto& day : days) all += ReadAll(day);
  return all;
}

std::vector<std::string> Journey::PageErrors() const {
  std::vector<std::string> errors;
  std::istringstream lines(Log());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(R"("source":"page")") != std::string::npos && line.find(R"("level":"error")") != std::string::npos) {
      errors.push_back(line);
    }
  }
  return errors;
}

base::Result<std::vector<std::string>> Journey::IndexRows(const std::string& query,
                                                          const std::vector<std::string>& args) const {
  return Rows(IndexFile(), query, args);
}

base::Result<std::vector<std::string>> Journey::Rows(const fs::path& file, const std::string& query,
                                                     const std::vector<std::string>& args) {
  // Read-only beside the program, which keeps writing it (write-ahead log).
  platform::sqlite::ConnConfig config;
  config.path = file.string();
  config.access = platform::sqlite::Access::kReadOnly;
  config.pragmas = {"busy_timeout(5000)"};
  auto db = platform::sqlite::DB::Open(platform::sqlite::NewConnector(std::move(config)));
  platform::sqlite::Args bound;
  for (const auto& arg : args) bound.emplace_back(arg);
  const auto ctx = base::Context::Background();
  QUORL_ASSIGN_OR_RETURN(auto rows, db.QueryContext(ctx, query, bound));
  const size_t width = rows.Columns().size();
  std::vector<std::string> out;
  QUORL_RETURN_IF_ERROR(platform::sqlite::ForEach(rows, [&]() -> base::Result<void> {
    std::string line;
    for (size_t i = 0; i < width; ++i) {
      std::string value;
      if (base::Error err = platform::sqlite::ScanValue(rows.Values()[i], &value)) return base::Fail(err);
      line += (i == 0 ? "" : "|") + value;
    }
    out.push_back(std::move(line));
    return base::Ok();
  }));
  (void)db.Close();
  return out;
}

std::string Journey::KeptChats() const {
  std::vector<fs::path> files;
  std::error_code ec;
  const fs::path web = home_.DataHome() / "quorl/web";
  for (auto it = fs::recursive_directory_iterator(web, ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (it->is_regular_file() && it->path().filename().string().ends_with(".localstorage")) files.push_back(it->path());
  }
  if (files.size() != 1) return "";
  auto rows = Rows(files.front(), "SELECT value FROM ItemTable WHERE key LIKE 'quorl.chat.%'");
  if (!rows || rows->size() != 1) return "";
  // UTF-16 little-endian: the ASCII the journeys look for is every second
  // byte; any other character is kept as a '?'.
  std::string text;
  const std::string& value = rows->front();
  for (size_t i = 0; i + 1 < value.size(); i += 2) text += value[i + 1] == 0 ? value[i] : '?';
  return text;
}

std::vector<ProcessSeen> Journey::Processes() const {
  std::vector<ProcessSeen> below;
  if (!app_) return below;
  // Every process's parent, read once, then the tree walked from the program.
  std::vector<std::pair<pid_t, pid_t>> parents;
  for (const pid_t pid : AllProcesses()) parents.emplace_back(pid, ParentOf(pid));
  std::vector<pid_t> frontier = {app_->Pid()};
  while (!frontier.empty()) {
    const pid_t parent = frontier.back();
    frontier.pop_back();
    for (const auto& [pid, its_parent] : parents) {
      if (its_parent != parent || Ended(pid)) continue;
      std::error_code ec;
      const auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      below.push_back({pid, ec ? "" : exe.string()});
      frontier.push_back(pid);
    }
  }
  return below;
}

std::vector<pid_t> Journey::ProcessesRunning(const std::string& name) const {
  std::vector<pid_t> pids;
  for (const auto& seen : Processes()) {
    if (fs::path(seen.exe).filename() == name) pids.push_back(seen.pid);
  }
  return pids;
}

ProgramRun Journey::Close() {
  if (!app_) return {};
  // Asked again until heeded: a window mapped a moment ago may not take the
  // window manager's close yet.
  (void)Eventually([&] {
    (void)Tool("wmctrl", {"-i", "-c", window_});
    return Eventually([&] { return app_->Exited(); }, std::chrono::seconds(10));
  }, kJourneyPatience);
  return app_->Wait();
}

ProgramRun Journey::Quit() {
  if (!app_) return {};
  // Pressed again until heeded: a key the page takes only once it is drawn.
  const bool quit = Eventually([&] {
    Keys("ctrl+q");
    return Eventually([&] { return app_->Exited(); }, std::chrono::seconds(10));
  }, kJourneyPatience);
  if (quit) return app_->Wait();
  // Never heeded: closed as ✕ does, so the run still ends, and failed.
  ProgramRun run = Close();
  run.code = -1;
  run.err += "\nCtrl+Q never quit the program";
  return run;
}

}  // namespace quorl::desktop::testing
