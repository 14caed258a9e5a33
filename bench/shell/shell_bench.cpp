// The window shell's start and its scheme, on a real X server: run under
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/shell/quorl_shell_bench
// Start: from the program's start to the page's "ready" after its first
// frame, for the bare shell (a static page with a search box), beside it a
// bare GTK 3 and WebKitGTK window without the shell showing the same page
// (its floor), and for the shell over the real page handler and window
// service (the fixture program), with a test page and with the main page.
// Scheme: MB/s of a 10 MiB answer and the time to a stream's first chunk,
// as the page sees them, beside the same asset read over file:// in a
// plain WebKitGTK window.
// Edition: from quorl-flashcards' start on the sample vault to its page's
// first paint, seen from outside on the display, against the bare shell (and
// the bare GTK window) seen the same way. Program: quorl's own start to its
// first paint, seen alike, on an empty vault list and on an indexed vault
// of 10,000 notes, with the times its window and the bare one were mapped.
// Deck list: quorl-flashcards on an indexed vault of one deck (3 and 50,000
// cards), from the vault chosen in its chooser to the deck's row drawn.
// Idle: quorl left alone on the sample vault and on 10,000 notes, offline,
// once its indexing is done or stalled: its main and page processes' share
// of a core over a minute, beside the bare window's; above 2 % the run fails.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../latency.h"
#include "base/context.h"
#include "platform/process.h"
#include "platform/webshell/webshell.h"

// Last: Xlib's macros (None, Status, Success) would rename what the
// headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

namespace platform = quorl::platform;

std::vector<std::string> Environment() {
  std::vector<std::string> env = {"NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"};
  // The shell's choices of painting and of the session bus, made here once,
  // so that a window without the shell paints and finds the bus as the
  // shell's do.
  static const bool chosen = (platform::webshell::ChoosePainting(), platform::webshell::ChooseSessionBus(), true);
  (void)chosen;
  // LANG: in the C locale the window's legacy title cannot carry the
  // edition's dash, and the window is not found by its name.
  // QUORL_MEMORY_LIMIT: a memory budget of the caller's, for the memory row
  // measured under one. MALLOC_ARENA_MAX: to tell the allocator's per-thread
  // arenas apart from what the program holds.
  for (const char* name :
       {"DISPLAY", "XAUTHORITY", "HOME", "PATH", "TMPDIR", "XDG_RUNTIME_DIR", "LANG", "DBUS_SESSION_BUS_ADDRESS",
        "WEBKIT_SKIA_ENABLE_CPU_RENDERING", "QUORL_MEMORY_LIMIT", "MALLOC_ARENA_MAX"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// Runs the program until it says "ready" (then asks it to quit); every line
// it said before, in order.
struct Run {
  double seconds = 0;
  std::vector<std::string> lines;
  bool ok = false;
};
Run RunUntilReady(const std::string& program, const std::vector<std::string>& args) {
  Run run;
  const auto start = std::chrono::steady_clock::now();
  auto spawned = platform::Spawn({.program = program, .args = args, .env = Environment()});
  if (!spawned) return run;
  std::string held;
  char buffer[4096];
  for (;;) {
    auto n = spawned->stdout_reader.Read(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    held.append(buffer, *n);
    bool ready = false;
    for (size_t end; (end = held.find('\n')) != std::string::npos; held.erase(0, end + 1)) {
      run.lines.push_back(held.substr(0, end));
      if (run.lines.back() == "ready") ready = true;
    }
    if (ready) {
      run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      run.ok = true;
      (void)spawned->stdin_writer.WriteAll("quit\n");
      break;
    }
  }
  (void)spawned->process->Wait(quorl::base::Context::Background());
  return run;
}

bool HasDisplay(benchmark::State& state) {
  if (std::getenv("DISPLAY")) return true;
  state.SkipWithError("no X display: run under xvfb-run");
  return false;
}

void BM_StartBare(benchmark::State& state) {
  if (!HasDisplay(state)) return;
  for (auto _ : state) {
    Run run = RunUntilReady(QUORL_SHELL_BARE, {});
    if (!run.ok) return state.SkipWithError("the bare shell never got ready");
    state.SetIterationTime(run.seconds);
  }
}
BENCHMARK(BM_StartBare)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

#ifdef QUORL_GTK_BARE
// The bare shell beside a bare GTK and WebKitGTK window on the same page,
// taking turns to go first: each until its window is mapped with the page
// loaded and drawn. The row's time is the bare window's; "ratio_p50" is
// the shell's start over it.
void BM_StartBareGtk(benchmark::State& state) {
  if (!HasDisplay(state)) return;
  std::vector<double> shell;
  std::vector<double> gtk;
  for (auto _ : state) {
    const bool shell_first = shell.size() % 2 == 0;
    Run first = RunUntilReady(shell_first ? QUORL_SHELL_BARE : QUORL_GTK_BARE, {});
    Run second = RunUntilReady(shell_first ? QUORL_GTK_BARE : QUORL_SHELL_BARE, {});
    if (!first.ok || !second.ok) return state.SkipWithError("a bare window never got ready");
    shell.push_back(1000 * (shell_first ? first : second).seconds);
    gtk.push_back(1000 * (shell_first ? second : first).seconds);
    state.SetIterationTime(gtk.back() / 1000);
  }
  quorl::bench::SetPairedCounters(state, shell, gtk, 95);
}
BENCHMARK(BM_StartBareGtk)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
#endif

void BM_StartShellOverThePageHandler(benchmark::State& state) {
  if (!HasDisplay(state)) return;
  for (auto _ : state) {
    Run run = RunUntilReady(QUORL_SHELL_FIXTURE, {"-pages", QUORL_BENCH_PAGES "/start"});
    if (!run.ok) return state.SkipWithError("the shell never got ready");
    state.SetIterationTime(run.seconds);
  }
}
BENCHMARK(BM_StartShellOverThePageHandler)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The main page itself, as make interface built it, over the same handler:
// its ready comes after its own first frame.
void BM_StartShellOverTheInterface(benchmark::State& state) {
  if (!HasDisplay(state)) return;
  for (auto _ : state) {
    Run run = RunUntilReady(QUORL_SHELL_FIXTURE, {"-pages", QUORL_APP_PAGES});
    if (!run.ok) return state.SkipWithError("the main page never got ready: run make interface");
    state.SetIterationTime(run.seconds);
  }
}
BENCHMARK(BM_StartShellOverTheInterface)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

double Reported(const Run& run, const std::string& prefix) {
  for (const auto& line : run.lines) {
    if (line.starts_with("page: " + prefix)) return std::atof(line.c_str() + 6 + prefix.size());
  }
  return 0;
}

void BM_SchemeThroughput(benchmark::State& state) {
  if (!HasDisplay(state)) return;
  double mbps = 0, first = 0;
  for (auto _ : state) {
    Run run = RunUntilReady(QUORL_SHELL_FIXTURE, {"-pages", QUORL_BENCH_PAGES "/throughput"});
    if (!run.ok) return state.SkipWithError("the shell never got ready");
    state.SetIterationTime(run.seconds);
    mbps += Reported(run, "asset MB/s ");
    first += Reported(run, "first chunk ms ");
  }
  state.counters["MB/s"] = mbps / static_cast<double>(state.iterations());
  state.counters["first_chunk_ms"] = first / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SchemeThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The same 10 MiB read over file:// in a plain WebKitGTK window (the shell
// refuses file://), the floor the scheme's MB/s is set against.
void BM_FileThroughput(benchmark::State& state) {
  if (!HasDisplay(state)) return;
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("quorl-file-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  for (const char* name : {"index.html", "file.js"}) {
    fs::copy_file(fs::path(QUORL_BENCH_PAGES) / "file" / name, root / name, fs::copy_options::overwrite_existing);
  }
  {
    std::ofstream asset(root / "asset.bin", std::ios::binary | std::ios::trunc);
    const std::string block(1u << 20, 'q');
    for (int i = 0; i < 10; ++i) asset << block;
  }
  double mbps = 0;
  for (auto _ : state) {
    Run run = RunUntilReady(QUORL_FILE_BARE, {root.string()});
    if (!run.ok || Reported(run, "asset bytes ") != 5.0 * (10u << 20)) {
      std::error_code ignored;
      fs::remove_all(root, ignored);
      return state.SkipWithError("the file:// page did not read its asset");
    }
    state.SetIterationTime(run.seconds);
    mbps += Reported(run, "asset MB/s ");
  }
  state.counters["MB/s"] = mbps / static_cast<double>(state.iterations());
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_FileThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// What a shell command printed; "" when it failed.
std::string Shell(const std::string& command) {
  auto spawned = platform::Spawn({.program = "/bin/sh", .args = {"-c", command}, .env = Environment()});
  if (!spawned) return "";
  std::string out;
  char buffer[4096];
  for (;;) {
    auto n = spawned->stdout_reader.Read(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    out.append(buffer, *n);
  }
  auto waited = spawned->process->Wait(quorl::base::Context::Background());
  return waited && waited->code == 0 && waited->signal == 0 ? out : "";
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The display, looked at straight through Xlib (a screenshot program run
// per look took tens of milliseconds, so a paint was seen up to a look
// late, and later for a program busy just after it painted).
class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {
    // A window may go between finding it and reading it: that is no error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (display_ == nullptr) return;
    net_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
  }
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool ok() const { return display_ != nullptr; }

  // A viewable window whose title matches, 0 when there is none.
  Window Find(const std::regex& title) { return Find(DefaultRootWindow(display_), title, 0); }

  // Whether the part of the window on the screen shows more colours than
  // a blank page (one or two).
  bool Painted(Window window) {
    XWindowAttributes at{};
    if (!XGetWindowAttributes(display_, window, &at)) return false;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + at.width, DisplayWidth(display_, 0));
    const int y1 = std::min(y + at.height, DisplayHeight(display_, 0));
    if (x1 <= x0 || y1 <= y0) return false;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x0, y0, static_cast<unsigned>(x1 - x0),
                              static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    std::vector<unsigned long> seen;
    const auto see = [&seen](unsigned long pixel) {
      if (std::find(seen.begin(), seen.end(), pixel) == seen.end()) seen.push_back(pixel);
    };
    for (int row = 0; row < image->height && seen.size() <= 8; ++row) {
      if (image->bits_per_pixel == 32) {
        // The usual depth, read straight: a look is then a small part of
        // the 2 ms between looks.
        const char* line = image->data + static_cast<ptrdiff_t>(row) * image->bytes_per_line;
        uint32_t last = 0;
        for (int column = 0; column < image->width && seen.size() <= 8; ++column) {
          uint32_t pixel = 0;
          std::memcpy(&pixel, line + static_cast<ptrdiff_t>(column) * 4, 4);
          if (column > 0 && pixel == last) continue;
          last = pixel;
          see(pixel);
        }
        continue;
      }
      for (int column = 0; column < image->width && seen.size() <= 8; ++column) see(XGetPixel(image, column, row));
    }
    XDestroyImage(image);
    return seen.size() > 8;
  }

  // The pixel at x, y of the window; nullopt off the screen.
  std::optional<unsigned long> Pixel(Window window, int x, int y) {
    const auto [wx, wy] = Origin(window);
    if (wx + x < 0 || wy + y < 0 || wx + x >= DisplayWidth(display_, 0) || wy + y >= DisplayHeight(display_, 0)) {
      return std::nullopt;
    }
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), wx + x, wy + y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return pixel;
  }

  // Whether some pixel of the window's rectangle is dark (text on a light page).
  bool Dark(Window window, int x0, int y0, int x1, int y1) {
    const auto [wx, wy] = Origin(window);
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), wx + x0, wy + y0, static_cast<unsigned>(x1 - x0),
                              static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    bool dark = false;
    for (int row = 0; row < image->height && !dark; ++row) {
      for (int column = 0; column < image->width && !dark; ++column) {
        const unsigned long pixel = XGetPixel(image, column, row);
        dark = ((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff) < 3 * 0x60;
      }
    }
    XDestroyImage(image);
    return dark;
  }

  // The pointer to x, y of the window, as the X server's own input.
  void Point(Window window, int x, int y) {
    const auto [wx, wy] = Origin(window);
    XTestFakeMotionEvent(display_, -1, wx + x, wy + y, CurrentTime);
    XSync(display_, False);
  }

  // A press and release of the first button where the pointer is.
  void Click() {
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }

 private:
  std::pair<int, int> Origin(Window window) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
  }

  std::string Title(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    std::string title;
    if (XGetWindowProperty(display_, window, net_name_, 0, 1024, False, utf8_, &type, &format, &count, &after,
                           &value) == Success &&
        value != nullptr) {
      title.assign(reinterpret_cast<const char*>(value), count);
    }
    if (value != nullptr) XFree(value);
    return title;
  }

  // The window managers' frames hold the programs' windows a level or two down.
  Window Find(Window window, const std::regex& title, int depth) {
    if (std::regex_search(Title(window), title)) {
      XWindowAttributes at{};
      if (XGetWindowAttributes(display_, window, &at) && at.map_state == IsViewable) return window;
    }
    if (depth > 3) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) found = Find(children[i], title, depth + 1);
    if (children != nullptr) XFree(children);
    return found;
  }

  Display* display_;
  Atom net_name_ = 0;
  Atom utf8_ = 0;
};

// Seconds from the start of a program to its window titled title on the
// screen (mapped) and to the first look at it that shows more than a blank
// page (painted); 0 for what never came.
struct Seen {
  double mapped = 0;
  double painted = 0;
};

Seen SeenOnScreen(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env, const std::string& title) {
  Screen screen;
  if (!screen.ok()) return {};
  const std::regex titled(title);
  const auto start = std::chrono::steady_clock::now();
  const auto since = [&start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  auto spawned = platform::Spawn({.program = program, .args = args, .env = env});
  if (!spawned) return {};
  Seen seen;
  while (since() < 60) {
    if (const Window window = screen.Find(titled); window != 0) {
      if (seen.mapped == 0) seen.mapped = since();
      if (screen.Painted(window)) {
        seen.painted = since();
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  (void)::kill(spawned->process->Pid(), SIGINT);
  (void)spawned->process->Wait(quorl::base::Context::Background());
  return seen;
}

// Which window never painted, in which round, and whether it was mapped.
std::string NeverPainted(const std::string& which, const Seen& seen, size_t round) {
  std::string text = which + " never painted (round " + std::to_string(round + 1) + ", ";
  if (seen.mapped == 0) return text + "never mapped)";
  return text + "mapped after " + std::to_string(static_cast<int>(1000 * seen.mapped)) + " ms)";
}

double SecondsToPaint(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& title) {
  return SeenOnScreen(program, args, env, title).painted;
}

// Environment() with a home of its own under home, which must exist.
std::vector<std::string> HomeEnvironment(const std::filesystem::path& home) {
  std::vector<std::string> env = Environment();
  std::erase_if(env, [](const std::string& e) { return e.starts_with("HOME="); });
  env.push_back("HOME=" + home.string());
  for (const char* xdg : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    env.push_back(std::string(xdg) + "=" + (home / xdg).string());
  }
  return env;
}

// The environment `make run` gives quorl (the bundled plugins, the ONNX
// Runtime beside them) in a home of its own, kept offline wherever it runs:
// every fetch (the embedding model's) goes to a port of this machine that
// nothing serves.
std::vector<std::string> AsMakeRunStartsIt(const std::filesystem::path& home) {
  std::vector<std::string> env = HomeEnvironment(home);
  env.push_back(std::string("QUORL_PLUGINS_PATH=") + QUORL_BUNDLED_PLUGINS);
  env.push_back(std::string("QUORL_ONNX_RUNTIME_LIB=") + QUORL_BUNDLED_ONNX_RUNTIME);
  for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
    env.push_back(std::string(proxy) + "=http://127.0.0.1:9");
  }
  return env;
}

// A bare window (the shell's, or the GTK and WebKitGTK one) seen as the
// program is: it stays up, titled "quorl".
double SecondsToPaintBare(const std::string& program) {
  return SecondsToPaint(program, {"-stay"}, Environment(), "^quorl$");
}

void BM_PaintBare(benchmark::State& state) {
  if (!HasDisplay(state)) return;
  for (auto _ : state) {
    const double seconds = SecondsToPaintBare(QUORL_SHELL_BARE);
    if (seconds == 0) return state.SkipWithError("the bare shell never painted");
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_PaintBare)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

#ifdef QUORL_GTK_BARE
// The bare GTK and WebKitGTK window seen the same way.
void BM_PaintBareGtk(benchmark::State& state) {
  if (!HasDisplay(state)) return;
  for (auto _ : state) {
    const double seconds = SecondsToPaintBare(QUORL_GTK_BARE);
    if (seconds == 0) return state.SkipWithError("the bare GTK window never painted");
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_PaintBareGtk)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
#endif

// The edition in a home of its own over a copy of the sample vault, its
// index made by the first run; the runs timed start on that index.
void BM_PaintEdition(benchmark::State& state) {
  if (!HasDisplay(state)) return;
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("quorl-edition-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  fs::copy(QUORL_SAMPLE_VAULT, root / "vault", fs::copy_options::recursive);
  (void)Shell(Quoted(QUORL_DEVVAULT) + " " + Quoted((root / "vaults.json").string()) + " " +
              Quoted((root / "vault").string()));
  const std::vector<std::string> env = HomeEnvironment(root / "home");
  const std::vector<std::string> args = {"-registry", (root / "vaults.json").string(), "-index",
                                         (root / "index.db").string()};
  // The title's dash is several bytes, which the pattern counts apart.
  const std::string title = "^quorl .* flashcards$";
  (void)SecondsToPaint(QUORL_EDITION, args, env, title);
  for (auto _ : state) {
    const double seconds = SecondsToPaint(QUORL_EDITION, args, env, title);
    if (seconds == 0) {
      state.SkipWithError("the edition never painted");
      break;
    }
    state.SetIterationTime(seconds);
  }
  fs::remove_all(root);
}
BENCHMARK(BM_PaintEdition)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The processor time pid has used so far (all its threads), in clock ticks;
// -1 once it is gone.
long long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return -1;
  std::istringstream fields(text.substr(name_end + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // After the name: state is field 3, utime 14 and stime 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

// The fields of /proc/<pid>/status that are sizes, in KiB, by name ("VmHWM",
// "RssAnon", ...); empty once the process is gone.
std::map<std::string, double> StatusKiB(pid_t pid) {
  std::map<std::string, double> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !line.ends_with(" kB")) continue;
    out[line.substr(0, colon)] = std::atof(line.c_str() + colon + 1);
  }
  return out;
}

// Runs program until it has painted and then gone quiet (under a tenth of
// a processor for two seconds running, or five minutes): the first run over
// a vault, which indexes it, so the timed runs start on an index made.
void RunUntilQuiet(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, std::map<std::string, double>* status = nullptr,
                   std::chrono::seconds settle = std::chrono::seconds(0)) {
  auto spawned = platform::Spawn({.program = program, .args = args, .env = env});
  if (!spawned) return;
  const pid_t pid = spawned->process->Pid();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  int quiet = 0;
  long long last = CpuTicks(pid);
  const long long tick = ::sysconf(_SC_CLK_TCK);
  while (quiet < 4 && last >= 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long long now = CpuTicks(pid);
    quiet = now >= 0 && (now - last) * 20 < tick ? quiet + 1 : 0;
    last = now;
  }
  // What it holds once quiet (and settle later: what it keeps, not what a
  // passing peak left), read before it is asked to end.
  std::this_thread::sleep_for(settle);
  if (status != nullptr) *status = StatusKiB(pid);
  (void)::kill(pid, SIGINT);
  (void)spawned->process->Wait(quorl::base::Context::Background());
}

// A vault of count notes, each with frontmatter, a heading, a paragraph and
// links to two others.
void WriteVault(const std::filesystem::path& dir, int count) {
  std::filesystem::create_directories(dir);
  const auto name = [](int i) { return "note-" + std::to_string(i); };
  for (int i = 0; i < count; ++i) {
    std::ofstream out(dir / (name(i) + ".md"));
    out << "---\ntags: [bench, group-" << i % 50 << "]\n---\n# Note " << i << "\n\n"
        << "A note of the benchmark vault about topic " << i % 97 << ", with words to index and a plan "
        << "for day " << i % 31 << ". See [[" << name((i + 1) % count) << "]] and [[" << name((i * 7 + 3) % count)
        << "]].\n";
  }
}

// quorl's own start: from the program's start to its window's first paint.
// Empty: a vault list with no vault (the welcome page). Vault: an indexed
// vault of 10,000 notes, the one opened last. Both start from a run made
// before the timed ones, as the bare window starts from caches its home
// holds already (the first run in a new home compiles the window's shaders).
// Beside the bare GTK and WebKitGTK window seen the same way, the two taking
// turns to go first: the row's time is the program's, "ratio_p50" its median
// over the window's and "ratio_min" its fastest over the window's fastest.
void BM_PaintProgram(benchmark::State& state, bool with_vault) {
  if (!HasDisplay(state)) return;
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("quorl-start-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  const std::vector<std::string> env = HomeEnvironment(root / "home");
  const std::vector<std::string> args = {"-registry", (root / "vaults.json").string(), "-index",
                                         (root / "index.db").string()};
  std::string title = "^quorl$";
  if (with_vault) {
    WriteVault(root / "Bench vault", 10000);
    (void)Shell(Quoted(QUORL_DEVVAULT) + " " + Quoted((root / "vaults.json").string()) + " " +
                Quoted((root / "Bench vault").string()));
    // The title's dash is several bytes, which the pattern counts apart.
    title = "^quorl .* Bench vault$";
    RunUntilQuiet(QUORL_PROGRAM, args, env);
  } else {
    (void)SecondsToPaint(QUORL_PROGRAM, args, env, title);
  }
  std::vector<double> program;
  std::vector<double> bare;
  std::vector<double> program_mapped;
  std::vector<double> bare_mapped;
  for (auto _ : state) {
    const auto paint_program = [&] { return SeenOnScreen(QUORL_PROGRAM, args, env, title); };
#ifdef QUORL_GTK_BARE
    const auto paint_bare = [] { return SeenOnScreen(QUORL_GTK_BARE, {"-stay"}, Environment(), "^quorl$"); };
    const bool program_first = program.size() % 2 == 0;
    const Seen first = program_first ? paint_program() : paint_bare();
    const Seen second = program_first ? paint_bare() : paint_program();
    const Seen seen = program_first ? first : second;
    const Seen floor = program_first ? second : first;
    if (floor.painted == 0) {
      state.SkipWithError(NeverPainted("the bare GTK window", floor, program.size()).c_str());
      break;
    }
    bare.push_back(1000 * floor.painted);
    bare_mapped.push_back(1000 * floor.mapped);
#else
    const Seen seen = paint_program();
#endif
    if (seen.painted == 0) {
      state.SkipWithError(NeverPainted("quorl", seen, program.size()).c_str());
      break;
    }
    program.push_back(1000 * seen.painted);
    program_mapped.push_back(1000 * seen.mapped);
    state.SetIterationTime(seen.painted);
  }
  fs::remove_all(root);
  if (program.empty() || bare.size() != program.size()) return;
  const double fastest_bare = *std::min_element(bare.begin(), bare.end());
  state.counters["ratio_min"] = *std::min_element(program.begin(), program.end()) / fastest_bare;
  // The window on the screen, before its page painted, told the same way.
  std::sort(program_mapped.begin(), program_mapped.end());
  std::sort(bare_mapped.begin(), bare_mapped.end());
  const size_t middle = program_mapped.size() / 2;
  state.counters["mapped_p50_ms"] = program_mapped[middle];
  state.counters["base_mapped_p50_ms"] = bare_mapped[middle];
  state.counters["mapped_ratio_p50"] = bare_mapped[middle] > 0 ? program_mapped[middle] / bare_mapped[middle] : 0;
  state.counters["mapped_ratio_min"] = bare_mapped.front() > 0 ? program_mapped.front() / bare_mapped.front() : 0;
  quorl::bench::SetPairedCounters(state, program, bare, 95);
}
BENCHMARK_CAPTURE(BM_PaintProgram, empty, false)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PaintProgram, vault_10000, true)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

// quorl-flashcards' deck list: the program started as `make run` starts it
// on an indexed vault holding one deck of cards cards; the vault chosen in
// its chooser (one click on its row, given the moment the row shows) until
// the deck's row shows in the deck list. "start_to_decks_ms" is the whole way
// from the program's start, "start_to_chooser_ms" from it to the chooser
// first seen with its row, "click_to_chooser_gone_ms" from the click to the
// page's answer (the tab placed over the chooser) seen. Goal: the deck list 300 ms after the choice at
// 50,000 cards.
void WriteDeckVault(const std::filesystem::path& dir, int cards) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "Basic.md") << "---\ntype: card-model\nfields: [Front, Back]\n---\n## Card\n\n### Front\n\n"
                                     "{{Front}}\n\n### Back\n\n{{Back}}\n";
  std::ofstream deck(dir / "Big.md");
  deck << "---\ntype: deck\n---\n# Big\n";
  static constexpr std::string_view kAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";
  for (int i = 0; i < cards; ++i) {
    std::string id(10, '0');
    for (int k = 9, n = 100'000 + i; k >= 0; --k, n /= 32) id[static_cast<size_t>(k)] = kAlphabet[n % 32];
    deck << "\n## Big " << i + 1 << " ^" << id << "\n\n[[Basic]]\n\n### Front\n\nBig " << i + 1
         << "\n\n### Back\n\nback " << i + 1 << "\n";
  }
}

struct DeckListSeen {
  double chosen_to_decks = 0;  // seconds; 0 when it never showed
  double chosen_to_gone = 0;  // seconds from the click to the chooser first seen gone
  double start_to_decks = 0;
  double start_to_chooser = 0;  // seconds from the start to the chooser first seen
  std::string failure;  // what went wrong when it never showed
};

// The chooser is clicked once, as a person clicks it: the time runs from
// that click. One the page never acts on (the chooser still drawn a second
// later) is a fault of the window, told as the run's failure, never hidden
// by clicking again.
DeckListSeen SeeDeckList(Screen& screen, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // Where the window's default size puts the chooser's first row (its name
  // on the left, a blank at x = 300), a blank far below it, and the deck's
  // name in the deck list's first row (where the chooser and the list's
  // waiting words show nothing dark).
  constexpr int kRowX = 380, kRowY = 158, kBlankX = 300, kRowBlankY = 165, kFarY = 400;
  constexpr int kDeckX0 = 104, kDeckY0 = 138, kDeckX1 = 130, kDeckY1 = 156;
  const std::regex titled("^quorl .* flashcards$");
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto since = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
  auto spawned = platform::Spawn({.program = QUORL_EDITION, .args = args, .env = env});
  if (!spawned) return {.failure = spawned.error().Message()};
  DeckListSeen seen;
  std::optional<Clock::time_point> clicked;
  Window window = 0;
  while (since(start) < 120) {
    if (window == 0) window = screen.Find(titled);
    if (window != 0) {
      // The chooser: the page drawn, the vault's name in its row, on a blank
      // row background (a first frame can show the name alone).
      // Once gone, only the deck list is looked for (its rows can look
      // like the chooser's to this test).
      const bool painted = screen.Painted(window);
      const bool chooser = painted && seen.chosen_to_gone == 0 && screen.Dark(window, 180, 150, 260, 168) &&
                           screen.Pixel(window, kBlankX, kRowBlankY) == screen.Pixel(window, kBlankX, kFarY);
      if (chooser) {
        if (seen.start_to_chooser == 0) seen.start_to_chooser = since(start);
        if (!clicked) {
          screen.Point(window, kRowX, kRowY);
          screen.Click();
          clicked = Clock::now();
        } else if (since(*clicked) > 1) {
          seen.failure = "a click on the chooser's row did nothing for a second";
          break;
        }
      } else if (clicked && painted) {
        if (seen.chosen_to_gone == 0) seen.chosen_to_gone = since(*clicked);
        // The deck's name at the start of the deck list's first row.
        if (screen.Dark(window, kDeckX0, kDeckY0, kDeckX1, kDeckY1)) {
          seen.chosen_to_decks = since(*clicked);
          seen.start_to_decks = since(start);
          break;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (seen.chosen_to_decks == 0 && seen.failure.empty()) {
    // Whether the chooser is drawn again tells a tab that went away (or a
    // frame only taken for its answer) from one that never drew its list.
    const bool back = window != 0 && screen.Painted(window) && screen.Dark(window, 180, 150, 260, 168) &&
                      screen.Pixel(window, kBlankX, kRowBlankY) == screen.Pixel(window, kBlankX, kFarY);
    seen.failure = window == 0 ? "no window"
                   : !clicked  ? "no vault to choose"
                   : back      ? "the chooser went away after the click but shows again, with no deck list"
                               : "the tab opened, but its deck list never showed the deck";
  }
  (void)::kill(spawned->process->Pid(), SIGINT);
  (void)spawned->process->Wait(quorl::base::Context::Background());
  return seen;
}

void BM_EditionDeckList(benchmark::State& state) {
  if (!HasDisplay(state)) return;
  namespace fs = std::filesystem;
  const int cards = static_cast<int>(state.range(0));
  const fs::path root = fs::temp_directory_path() / ("quorl-decks-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  WriteDeckVault(root / "vault", cards);
  (void)Shell(Quoted(QUORL_DEVVAULT) + " " + Quoted((root / "vaults.json").string()) + " " +
              Quoted((root / "vault").string()));
  const std::vector<std::string> env = AsMakeRunStartsIt(root / "home");
  const std::vector<std::string> args = {"-registry", (root / "vaults.json").string(), "-index",
                                         (root / "index.db").string()};
  // Held open throughout: a server that loses its last client between two
  // runs resets, and refuses connections meanwhile.
  Screen screen;
  if (!screen.ok()) return state.SkipWithError("the display cannot be opened");
  // The first run indexes the vault and counts its cards once.
  RunUntilQuiet(QUORL_EDITION, args, env);
  std::vector<double> whole;
  std::vector<double> chooser;
  std::vector<double> gone;
  for (auto _ : state) {
    const DeckListSeen seen = SeeDeckList(screen, args, env);
    if (seen.chosen_to_decks == 0) {
      state.SkipWithError(seen.failure.c_str());
      break;
    }
    state.SetIterationTime(seen.chosen_to_decks);
    whole.push_back(1000 * seen.start_to_decks);
    chooser.push_back(1000 * seen.start_to_chooser);
    gone.push_back(1000 * seen.chosen_to_gone);
  }
  if (!whole.empty()) {
    std::sort(whole.begin(), whole.end());
    std::sort(chooser.begin(), chooser.end());
    std::sort(gone.begin(), gone.end());
    state.counters["click_to_chooser_gone_ms"] = gone[gone.size() / 2];
    state.counters["start_to_decks_ms"] = whole[whole.size() / 2];
    state.counters["start_to_chooser_ms"] = chooser[chooser.size() / 2];
  }
  fs::remove_all(root);
}
BENCHMARK(BM_EditionDeckList)->Arg(3)->Arg(50'000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

#ifdef QUORL_GTK_BARE
// The bare GTK window's peak resident size in KiB once it is ready (its page
// loaded and drawn), and what it holds then; empty when it never gets ready.
std::map<std::string, double> BareWindowMemory(std::chrono::seconds settle) {
  auto spawned = platform::Spawn({.program = QUORL_GTK_BARE, .args = {"-stay"}, .env = Environment()});
  if (!spawned) return {};
  std::string held;
  char buffer[4096];
  std::map<std::string, double> status;
  for (;;) {
    auto n = spawned->stdout_reader.Read(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    held.append(buffer, *n);
    if (held.find("ready\n") != std::string::npos) {
      std::this_thread::sleep_for(settle);
      status = StatusKiB(spawned->process->Pid());
      break;
    }
  }
  (void)::kill(spawned->process->Pid(), SIGINT);
  (void)spawned->process->Wait(quorl::base::Context::Background());
  return status;
}

// The main process's resident size, started as `make run` starts it, once
// it has indexed a vault of 10,000 notes and then been quiet for 20 s, and again once it has reopened that
// indexed vault and been quiet as long, beside the bare GTK and WebKitGTK
// window showing the same static page for as long: "ratio_indexed" and
// "ratio_reopened" are the program's over the window's (the goal is at
// most 1.5 for both). What it holds is told apart: its anonymous memory
// (heaps: SQLite's page caches, the coarse index, the note cache) and its
// mapped files (the index's mapping among them); the peak is shown beside.
// The window's helper processes are left out on both sides.
void BM_MemoryProgram(benchmark::State& state) {
  if (!HasDisplay(state)) return;
  namespace fs = std::filesystem;
  constexpr auto kSettle = std::chrono::seconds(20);
  const fs::path root = fs::temp_directory_path() / ("quorl-memory-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  const std::vector<std::string> env = AsMakeRunStartsIt(root / "home");
  const std::vector<std::string> args = {"-registry", (root / "vaults.json").string(), "-index",
                                         (root / "index.db").string()};
  WriteVault(root / "Bench vault", 10000);
  (void)Shell(Quoted(QUORL_DEVVAULT) + " " + Quoted((root / "vaults.json").string()) + " " +
              Quoted((root / "Bench vault").string()));
  std::map<std::string, double> indexed;
  std::map<std::string, double> reopened;
  std::map<std::string, double> bare;
  for (auto _ : state) {
    // The first run indexes the vault; the second starts on its index.
    RunUntilQuiet(QUORL_PROGRAM, args, env, &indexed, kSettle);
    RunUntilQuiet(QUORL_PROGRAM, args, env, &reopened, kSettle);
    bare = BareWindowMemory(kSettle);
    if (indexed.empty() || reopened.empty() || bare.empty()) {
      state.SkipWithError("quorl or the bare window never got going");
      break;
    }
    state.SetIterationTime(1e-3);  // the row's figures are its counters
  }
  fs::remove_all(root);
  if (indexed.empty() || reopened.empty() || bare.empty()) return;
  state.counters["indexed_MiB"] = indexed["VmRSS"] / 1024;
  state.counters["indexed_anon_MiB"] = indexed["RssAnon"] / 1024;
  state.counters["indexed_file_MiB"] = indexed["RssFile"] / 1024;
  state.counters["indexed_peak_MiB"] = indexed["VmHWM"] / 1024;
  state.counters["reopened_MiB"] = reopened["VmRSS"] / 1024;
  state.counters["reopened_anon_MiB"] = reopened["RssAnon"] / 1024;
  state.counters["reopened_file_MiB"] = reopened["RssFile"] / 1024;
  state.counters["bare_MiB"] = bare["VmRSS"] / 1024;
  state.counters["bare_anon_MiB"] = bare["RssAnon"] / 1024;
  state.counters["bare_file_MiB"] = bare["RssFile"] / 1024;
  state.counters["ratio_indexed"] = bare["VmRSS"] > 0 ? indexed["VmRSS"] / bare["VmRSS"] : 0;
  state.counters["ratio_reopened"] = bare["VmRSS"] > 0 ? reopened["VmRSS"] / bare["VmRSS"] : 0;
}
BENCHMARK(BM_MemoryProgram)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

// --- The idle window ---------------------------------------------------------
// quorl as `make run` starts it (the bundled plugins, the ONNX Runtime beside
// them) on a copy of the sample vault and on a vault of 10,000 notes, kept
// offline, left alone once its indexing is done or can go no further: the
// processor time its main process and its page's web process use together
// over a minute, in per cent of one core. Beside it the bare GTK and
// WebKitGTK window, idle as long, its floor. Goal: at most 2 % of a core; a
// row above it fails the run (the program's exit status).

constexpr double kIdleGoalPercent = 2.0;
constexpr auto kIdleSpan = std::chrono::seconds(60);
bool idle_over_goal = false;

// The processes under pid (its children, theirs, ...), pid first.
std::vector<pid_t> ProcessTree(pid_t pid) {
  std::vector<pid_t> out = {pid};
  for (size_t at = 0; at < out.size() && out.size() < 4096; ++at) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(out[at]) + "/task", ec)) {
      std::ifstream in(task.path() / "children");
      for (pid_t child = 0; in >> child;) out.push_back(child);
    }
  }
  return out;
}

std::string ProcessName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The web processes of a WebKitGTK window, by the name the kernel keeps
// (cut to fifteen characters).
bool IsPage(const std::string& name) { return name == "WebKitWebProces"; }

// Processor ticks so far of every process under root, by pid.
std::map<pid_t, long long> TreeTicks(pid_t root) {
  std::map<pid_t, long long> out;
  for (pid_t pid : ProcessTree(root)) {
    if (const long long ticks = CpuTicks(pid); ticks >= 0) out[pid] = ticks;
  }
  return out;
}

// Per cent of one core over seconds: the main process (root), its web
// processes, and every process under root (the plugins' and WebKit's
// network process too), from the ticks of processes alive at both ends.
struct IdleShare {
  double main = 0, page = 0, tree = 0;
};
IdleShare ShareBetween(pid_t root, const std::map<pid_t, long long>& before, const std::map<pid_t, long long>& after,
                       double seconds) {
  IdleShare share;
  const double core = seconds * static_cast<double>(::sysconf(_SC_CLK_TCK)) / 100;
  for (const auto& [pid, ticks] : after) {
    const auto was = before.find(pid);
    if (was == before.end()) continue;
    const double used = static_cast<double>(ticks - was->second) / core;
    share.tree += used;
    if (pid == root) share.main += used;
    else if (IsPage(ProcessName(pid))) share.page += used;
  }
  return share;
}

IdleShare MeasureIdle(pid_t root) {
  const auto start = std::chrono::steady_clock::now();
  const auto before = TreeTicks(root);
  std::this_thread::sleep_for(kIdleSpan);
  const auto after = TreeTicks(root);
  return ShareBetween(root, before, after, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// Waits until the program's own work is done or stalled: the processes
// under root but its web processes (the main process indexing, the
// plugins) under a twentieth of a core for three two-second looks in a
// row, or limit. The page is left out: an idle page that is not is what the
// row measures next (a page that draws for ever keeps the main process
// busy too, which the limit ends).
bool WaitUntilSettled(pid_t root, std::chrono::minutes limit_after) {
  const auto limit = std::chrono::steady_clock::now() + limit_after;
  std::this_thread::sleep_for(std::chrono::seconds(10));
  int quiet = 0;
  auto last = TreeTicks(root);
  while (quiet < 3 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto now = TreeTicks(root);
    if (!now.contains(root)) return false;
    const IdleShare share = ShareBetween(root, last, now, 2);
    quiet = share.tree - share.page < 5 ? quiet + 1 : 0;
    last = now;
  }
  return true;
}

// The bare GTK and WebKitGTK window's share, idle as long once it is ready
// (measured once for both rows); -1 when it never got ready.
double BareIdlePercent() {
#ifdef QUORL_GTK_BARE
  static const double measured = [] {
    auto spawned = platform::Spawn({.program = QUORL_GTK_BARE, .args = {"-stay"}, .env = Environment()});
    if (!spawned) return -1.0;
    std::string held;
    char buffer[4096];
    while (held.find("ready\n") == std::string::npos) {
      auto n = spawned->stdout_reader.Read(buffer, sizeof buffer);
      if (!n || *n == 0) break;
      held.append(buffer, *n);
    }
    double percent = -1;
    if (held.find("ready\n") != std::string::npos) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      const IdleShare share = MeasureIdle(spawned->process->Pid());
      percent = share.main + share.page;
    }
    (void)::kill(spawned->process->Pid(), SIGINT);
    (void)spawned->process->Wait(quorl::base::Context::Background());
    return percent;
  }();
  return measured;
#else
  return -1;
#endif
}

void BM_IdleProgram(benchmark::State& state, bool big_vault) {
  if (!HasDisplay(state)) return;
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("quorl-idle-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  const fs::path vault = root / (big_vault ? "Bench vault" : "Sample vault");
  if (big_vault) WriteVault(vault, 10000);
  else fs::copy(QUORL_SAMPLE_VAULT, vault, fs::copy_options::recursive);
  (void)Shell(Quoted(QUORL_DEVVAULT) + " " + Quoted((root / "vaults.json").string()) + " " + Quoted(vault.string()));
  const std::vector<std::string> env = AsMakeRunStartsIt(root / "home");
  const std::vector<std::string> args = {"-registry", (root / "vaults.json").string(), "-index",
                                         (root / "index.db").string()};
  IdleShare share;
  bool settled = false;
  for (auto _ : state) {
    auto spawned = platform::Spawn({.program = QUORL_PROGRAM, .args = args, .env = env});
    if (!spawned) {
      state.SkipWithError("quorl did not start");
      break;
    }
    const pid_t pid = spawned->process->Pid();
    // The sample vault is indexed in seconds, 10,000 notes in minutes.
    settled = WaitUntilSettled(pid, std::chrono::minutes(big_vault ? 10 : 2));
    if (settled) share = MeasureIdle(pid);
    (void)::kill(pid, SIGINT);
    (void)spawned->process->Wait(quorl::base::Context::Background());
    state.SetIterationTime(std::chrono::duration<double>(kIdleSpan).count());
  }
  fs::remove_all(root);
  if (!settled) {
    state.SkipWithError("quorl ended before it settled");
    idle_over_goal = true;
    return;
  }
  const double idle = share.main + share.page;
  const double floor = BareIdlePercent();
  state.counters["idle_pct"] = idle;
  state.counters["main_pct"] = share.main;
  state.counters["page_pct"] = share.page;
  state.counters["tree_pct"] = share.tree;
  state.counters["floor_pct"] = floor;
  state.counters["goal_pct"] = kIdleGoalPercent;
  std::fprintf(stderr, "idle %s: main and page %.2f %% of a core over %lld s (main %.2f %%, page %.2f %%, all its processes %.2f %%); bare window %.2f %%; goal at most %.1f %%\n",
               big_vault ? "vault of 10,000 notes" : "sample vault", idle, static_cast<long long>(kIdleSpan.count()),
               share.main, share.page, share.tree, floor, kIdleGoalPercent);
  if (idle > kIdleGoalPercent) {
    state.SkipWithError("the idle window uses more than 2 % of a core");
    idle_over_goal = true;
  }
}
BENCHMARK_CAPTURE(BM_IdleProgram, sample_vault, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleProgram, vault_10000, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// The benchmarks' own main: a run whose idle window is above its goal
// fails, so `make bench` stops there.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return idle_over_goal ? 1 : 0;
}
