// The desktop window shell: one GTK application per process whose windows
// are frameless GTK windows around a WebKit view. Every page lives under the
// origin quorl://app and every request of it comes to one handler, on a
// worker thread of its own; the GTK thread only starts and finishes the
// requests, so a slow handler never stalls a window.
//
//   Application app(options);
//   app.Run([&] { app.OpenWindow({.title = "quorl", .address = "/"}); });
//
// Nothing here knows HTTP beyond the request and its answer; the program
// binds its own handler to it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace quorl::platform::webshell {

inline constexpr std::string_view kScheme = "quorl";
inline constexpr std::string_view kOrigin = "quorl://app";
// The host of the app's own pages; a plugin's front-end has a host of its
// own, its id and this suffix ("quorl://qx.acme.notes.plugin").
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kPluginHostSuffix = ".plugin";
// The page-side runtime the shell serves itself, before the handler.
inline constexpr std::string_view kRuntimePath = "/_shell/runtime.js";
// The largest request body the shell reads; a larger one is answered 413.
inline constexpr size_t kMaxRequestBody = 64u << 20;
// The longest report a page's runtime hands on; the rest is cut.
inline constexpr size_t kMaxReport = 4096;

// "the window shell already ran in this process": GTK is started once, so a
// second application cannot show a window.
const base::Error& ErrShellUsed();
// "the window is closed"
const base::Error& ErrWindowClosed();

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request of a page.
struct Request {
  std::string method;
  std::string host;      // "app" or a plugin's host, as the address names it
  std::string path;      // decoded, without the query
  std::string raw_path;  // as sent
  std::string query;     // without "?"
  HeaderList headers;
  std::string body;
  // Ends when the shell stops, or when the page dropped a streamed answer.
  base::Context context = base::Context::Background();
};

// The answer to one request. Either Send once, or Open and then Write; an
// answer left unsent when the handler returns is a 500, an open stream ends.
class Reply {
 public:
  virtual ~Reply() = default;
  // The whole answer at once.
  virtual void Send(int status, HeaderList headers, std::string body) = 0;
  // Starts a streamed answer: the status and headers go out now.
  virtual void Open(int status, HeaderList headers) = 0;
  // One chunk of a streamed answer; fails with the write's error (EPIPE)
  // once the page has dropped it, and the request's context ends.
  virtual base::Result<void> Write(std::string_view data) = 0;
};

// Runs on a worker thread; may block.
using Handler = std::function<void(Request& request, Reply& reply)>;

// What a failure of a handler decision looks like at the scheme: the status
// a request gets before the handler sees it, or none.
// host is the one the request was sent to: a request that another origin
// sends (one with an Origin that is not quorl:// and that host) is refused.
std::optional<int> Refusal(std::string_view method, const HeaderList& headers, size_t body_size,
                           std::string_view host = kAppHost);
// A host the scheme serves: the app's, or a plugin's (a name of lowercase
// letters, digits, "-" and "_" in dot-separated labels, then ".plugin").
bool IsServedHost(std::string_view host);
// The content type as the view is told it: text types (text/*, JavaScript,
// JSON, SVG, XML) without a charset get "; charset=utf-8", an empty type is
// "application/octet-stream".
std::string ContentTypeOf(std::string_view type);
// The Content-Length the view is told, "" for none: the body's own length
// when the whole body is at hand (length >= 0), else the one the handler
// declared when it is a decimal number, which is all a HEAD's answer and a
// streamed answer have.
std::string ContentLengthOf(std::string_view method, int64_t length, std::string_view declared);
// What a navigation to uri does. The app's pages and, for frames, the
// plugins' hosts load; the main frame is held to the app's pages when its
// answer comes.
enum class Navigation { kAllow, kOpenOutside, kRefuse };
Navigation NavigationOf(std::string_view uri, bool user_gesture);
// The running program as its pages' runtime tells them; an empty version is
// left unsaid (a development build), and so is a build number of 0.
struct ProgramInfo {
  std::string version;
  int64_t build = 0;
};
// The script the shell serves at kRuntimePath, to the app's host alone. Every
// command it posts begins with key and a line break: WebKit offers the
// shell's channel to every frame, and a plugin's frame, of another origin,
// cannot read the runtime, so what it posts commands nothing.
std::string RuntimeScript(const ProgramInfo& program = {}, std::string_view key = {});
// The command of a posted message that begins with key and a line break;
// none for any other message, or when key is empty.
std::optional<std::string_view> KeyedCommand(std::string_view message, std::string_view key);

// How the views of this process paint their pages. On a machine without a
// graphics device, GL is drawn in software, and WebKit's GPU painting on top
// of it keeps several cores busy for every frame (while the user types, each
// keystroke): painting on the CPU costs a fraction of that there.
//
// The layers are still composited through GL there: without compositing, a
// window drawn before its page's first update painted that page up to half
// a second late on an X server that had served a client before.
enum class Painting { kGpu, kCpu };
// kCpu when dev (the device folder, "/dev") holds neither a DRM render node
// (dri/renderD*) nor NVIDIA's control device (nvidiactl); kGpu otherwise.
Painting PaintingFor(const std::filesystem::path& dev);
// Chooses the painting of this process's views from the machine's devices:
// for kCpu it sets WEBKIT_SKIA_ENABLE_CPU_RENDERING=1, which the view's web
// process inherits. A value the environment already has is the user's
// choice and stays. It changes the environment: call it at the start of
// main, before any other thread runs.
void ChoosePainting();

// How GLib finds the session bus: the address in DBUS_SESSION_BUS_ADDRESS,
// else the socket $XDG_RUNTIME_DIR/bus, else a bus dbus-launch starts for
// the display.
struct BusSearch {
  std::string address;                // DBUS_SESSION_BUS_ADDRESS
  std::string runtime_dir;            // XDG_RUNTIME_DIR
  std::optional<std::string> path;    // PATH; none: unset
};
// Whether a session bus can be found or started that way: false when there
// is no address, no socket and no dbus-launch on the path.
bool CanFindSessionBus(const BusSearch& search);
// Where no session bus can be found, names one of no known kind, so that
// each lookup (the application's, each view's) fails at once: otherwise
// each forks the whole process to learn that dbus-launch is not there. Any
// bus there is, and a way to start one, are used as before. It changes the
// environment: call it at the start of main, before any other thread runs.
void ChooseSessionBus();

struct DropTarget {
  // The attributes of the page element nearest the drop point that carries
  // "data-file-drop-target"; empty when there is none.
  std::map<std::string, std::string> attributes;
};
struct Drop {
  std::vector<std::string> paths;
  std::optional<DropTarget> target;
};

// Where a window stands: its size and position while not maximised, and
// whether it is maximised.
struct WindowPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
};

struct WindowOptions {
  std::string title;
  int width = 1280;
  int height = 860;
  // Placed there when either is not 0; the window manager's choice otherwise.
  int x = 0;
  int y = 0;
  // Opens maximised (width and height are then the size it comes back to).
  bool maximized = false;
  // Told where the window stood as it is destroyed, on the GTK thread.
  // Absent: nobody is told.
  std::function<void(const WindowPlace&)> placed;
  std::string address = "/";  // below quorl://app
  bool frameless = true;
  bool file_drops = true;
  // Runs on a task of its own before the window closes; false keeps it open.
  // Absent: the window closes.
  std::function<bool()> closing;
  // Runs on a task of its own for each drop of files.
  std::function<void(const Drop&)> dropped;
  // The page's runtime said "ready" (after its first frame).
  std::function<void()> ready;
  // The page's runtime reported text (the outcome of its own checks), at
  // most kMaxReport bytes; on a task of its own. Absent: dropped.
  std::function<void(const std::string&)> reported;
  // Page messages beyond the shell's own, for a program that watches its
  // page (a benchmark's probe): each name is offered to the page as
  // window.webkit.messageHandlers.<name>, and the texts posted there go to
  // its function on a task of their own. None by default.
  std::map<std::string, std::function<void(const std::string&)>> messages;
  // Scripts run in the top frame of every page the window loads, once its
  // document is parsed, beside the page's own. None by default.
  std::vector<std::string> scripts;
};

struct PickOptions {
  enum class Kind { kFolder, kFile };
  Kind kind = Kind::kFolder;
  std::string title;
  std::string start;  // empty: the dialog's own choice
  // One filter, when patterns are given: its name and its glob patterns.
  std::string filter_name;
  std::vector<std::string> patterns;
};

class Application;

// A window of the application; valid for the application's life. Every
// operation may be called from any thread and runs on the GTK thread; those
// on a closed window do nothing.
class Window {
 public:
  virtual ~Window() = default;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // Asks to close: the closing hook decides again.
  virtual void Close() = 0;
  virtual void SetTitle(std::string title) = 0;
  virtual bool IsClosed() const = 0;
  // Shows the system's open dialog attached to the window and waits for the
  // user: the chosen path, or nullopt when cancelled. The dialog closes,
  // answering nullopt, when ctx ends or the window closes. Never call it on
  // the GTK thread.
  virtual base::Result<std::optional<std::string>> Pick(const base::Context& ctx, const PickOptions& options) = 0;
};

struct ApplicationOptions {
  std::string name = "quorl";
  Handler handler;  // required
  // Asked on every quit request (Quit, SIGINT, SIGTERM, the session's end)
  // on the GTK thread; must not block. Absent: yes.
  std::function<bool()> should_quit;
  // After a granted quit has closed the windows, on a task of its own.
  std::function<void()> after_shutdown;
  // Handles SIGINT and SIGTERM as quit requests.
  bool handle_signals = true;
  // The application's icon in its sizes, PNG files; they must outlive Run.
  std::vector<std::string_view> icons;
  // What the pages' runtime says of the program (its version, for the
  // update check).
  ProgramInfo program;
};

// Where the pages' website data (their local storage and databases) and
// its cache are kept, each folder made private to the user.
// Without a data folder nothing of the pages is kept on disk.
struct WebsiteData {
  std::string data_dir;
  std::string cache_dir;  // empty: under the data folder
};

// Opens the display on the calling thread (the one that makes and runs the
// application), ahead of Application::Make, which then finds it open, and
// readies the application and the web context its windows share, keeping
// the pages' data where website says: the caller's other start-up work can
// go on meanwhile on another thread. False without a display; Make then
// reports that. Only the first call's website counts.
bool StartDisplay(const WebsiteData& website = {});

class Application {
 public:
  // Fails with ErrShellUsed when an application ran in this process.
  static base::Result<std::unique_ptr<Application>> Make(ApplicationOptions options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the event loop on the calling thread: started runs on the GTK
  // thread once the application is up (open the first windows there). Ends
  // when the last window has closed or after a granted quit.
  base::Result<void> Run(std::function<void()> started);
  // Opens a window; from any thread once Run has started. Null once the
  // application is quitting or has ended.
  Window* OpenWindow(WindowOptions options);
  // A quit request: the should-quit hook decides. Any thread.
  void Quit();

  struct Impl;

 private:
  explicit Application(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorl::platform::webshell
