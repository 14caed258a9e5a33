// A window program for the shell's tests: the real shell, the real page
// handler and window service, over the fixture pages of pages/ and a few
// test routes under /test/ (or over the built interface of pages/app,
// opened at -address). It says what happens on standard output, one
// line each, and takes commands on standard input:
//   answer unsaved|written   what the page answers to a flush
//   detach                   tears the tab "t1" off at 0×500
//   choose-folder | choose-file | cancel-choice
//   quit                     a quit request
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "base/context.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/installation/installation.h"
#include "core/kernel/adapter/window/windowsvc/window.h"
#include "desktop/internal/shell/fatal_report.h"
#include "desktop/internal/shell/shell.h"
#include "quorl/v1/quorlv1connect/window.connect.h"

namespace {

namespace connect = quorl::shared::protocol::connect;
namespace installation = quorl::core::kernel::adapter::window::installation;
namespace page = quorl::core::kernel::adapter::window::page;
namespace windowsvc = quorl::core::kernel::adapter::window::windowsvc;
namespace gate = quorl::core::kernel::adapter::window::gate;
namespace shell = quorl::desktop::internal::shell;
using quorl::shared::note::domain::Vault;

// Held for a whole line, so lines from different threads never mix. Some callers of Say already
// hold the fixture's mu, so the order is mu first, then this one, and nothing under this lock may
// take mu.
std::mutex g_out;
void Say(const std::string& line) {
  std::lock_guard lock(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Standard output into a pipe is buffered in blocks; without a flush per line, a test waiting
  // for a line would not see it in time.
  std::fflush(stdout);
}

// The window's flush and the import of dropped files, each saying what it did.
class SayFlush final : public quorl::core::kernel::port::window::PageFlushing {
 public:
  explicit SayFlush(std::shared_ptr<windowsvc::Window> window) : window_(std::move(window)) {}
  // Passes the window's answer on unchanged, so the printed word and what the caller learns agree:
  // true prints "flush done", false "flush refused".
  bool Execute(const quorl::base::Context& ctx) const override {
    const bool flushed = window_->RequestFlush(ctx);
    Say(std::string("flush ") + (flushed ? "done" : "refused"));
    return flushed;
  }

 private:
  std::shared_ptr<windowsvc::Window> window_;
};

// Imports nothing: it prints the folder and the number of paths, so two files dropped on "notes"
// give "import notes 2".
class SayImport final : public quorl::core::kernel::port::window::FileImporting {
 public:
  void Execute(const quorl::base::Context&, const Vault&, const std::string& folder,
               const std::vector<std::string>& paths) const override {
    Say("import " + folder + " " + std::to_string(paths.size()));
  }
};

class Session final : public page::PageSession {
 public:
  Vault GetCurrentVault() override { return vault; }
  Vault vault;
};

// The extension is compared by exact case, so "a.js" is text/javascript while "a.JS" falls through
// to application/octet-stream.
std::string TypeOf(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  return "application/octet-stream";
}

// The fixture pages (or the built interface), as the embedded interface
// would serve them.
std::shared_ptr<connect::HttpHandler> Pages(std::filesystem::path root) {
  // The root is captured by value, since the handler outlives this call.
  return connect::HandlerFunc([root](connect::HttpRequest& request, connect::ResponseWriter& response) {
    std::string path = request.path == "/" ? "/index.html" : request.path;
    // Checked before the file is opened. Two dots anywhere are enough, so "/a..b.js" is answered
    // with 404 too.
    if (path.find("..") != std::string::npos) return connect::WriteNotFound(response);
    // The leading slash has to go: appending an absolute path to a filesystem path replaces it, so
    // root / "/x.js" would be "/x.js" and not a file under root.
    std::ifstream in(root / path.substr(1), std::ios::binary);
    if (!in) return connect::WriteNotFound(response);
    std::stringstream text;
    text << in.rdbuf();
    response.header().Set("Content-Type", TypeOf(path));
    (void)response.Write(text.str());
  });
}

// What the page's requests, the command reader, the choosing threads and main share. Once the
// shell runs, its fields are read and written under mu.
struct Fixture {
  std::string answer = "written";
  std::mutex mu;
  // Set when the page reports "aborted"; /test/endless measures from it how long the writer took
  // to notice.
  std::chrono::steady_clock::time_point aborted{};
  std::shared_ptr<quorl::core::kernel::port::vault::FolderDialog> dialog;
  // The same object as dialog, seen as the shell's own type for ChooseFile. It owns nothing and
  // lives only as long as dialog does; it is null if the cast fails.
  shell::Dialog* paths = nullptr;
  std::vector<quorl::base::CancelFunc> choices;  // every choice shown, for cancel-choice
  // The threads that wait on a choice: the shell must outlive them, since
  // a quit ends their picks while they are still inside its dialogs.
  std::vector<std::thread> choosing;
  bool ended = false;  // the shell ran; no choice starts after it
};

// Keeps the shell's dialog for the test's choices once the shell hands it over.
class TakesDialog final : public quorl::core::kernel::port::vault::FolderDialogUser {
 public:
  explicit TakesDialog(Fixture& fx) : fx_(fx) {}
  void UseFolderDialog(std::shared_ptr<quorl::core::kernel::port::vault::FolderDialog> dialog) override {
    // Both pointers change under one lock, so a choice never pairs one window's dialog with
    // another's. This runs again when a torn-off window inherits the picker, which the tests see
    // as a second "dialog set".
    std::lock_guard lock(fx_.mu);
    fx_.dialog = dialog;
    fx_.paths = dynamic_cast<shell::Dialog*>(dialog.get());
    Say("dialog set");
  }

 private:
  Fixture& fx_;
};

// The handler keeps a reference to fx, so fx must outlive whatever the routes are mounted on.
std::shared_ptr<connect::HttpHandler> TestRoutes(Fixture& fx) {
  return connect::HandlerFunc([&fx](connect::HttpRequest& request, connect::ResponseWriter& response) {
    auto body = quorl::base::ReadAll(*request.body, 1 << 20);
    // A body that could not be read counts as empty; the route still answers.
    const std::string text = body ? *body : std::string();
    response.header().Set("Content-Type", "text/plain");
    if (request.path == "/test/report") {
      // The time is taken before the line is printed, so the wait for output does not shorten the
      // measured delay.
      if (text == "aborted") {
        std::lock_guard lock(fx.mu);
        fx.aborted = std::chrono::steady_clock::now();
      }
      Say("page: " + text);
      return;
    }
    if (request.path == "/test/echo") {
      Say("echo " + request.method + " caller=" + std::string(request.header.GetOr("Quorl-Caller")) + " body=" + text);
      response.header().Set("Content-Type", "application/json");
      (void)response.Write("{\"said\":\"" + text + "\"}");
      return;
    }
    if (request.path == "/test/answer") {
      std::lock_guard lock(fx.mu);
      (void)response.Write(fx.answer);
      return;
    }
    if (request.path == "/test/asset") {
      // 10 MiB, for the scheme's throughput.
      static const std::string asset(10u << 20, 'q');
      response.header().Set("Content-Type", "application/octet-stream");
      (void)response.Write(asset);
      return;
    }
    if (request.path == "/test/stream") {
      for (int i = 1; i <= 3; ++i) {
        // Each chunk is flushed so that it reaches the page as a read of its own; a failed write
        // or flush means the reader is gone and ends the stream.
        if (!response.Write("chunk " + std::to_string(i) + "\n") || !response.Flush()) return;
        // No pause after the last chunk: three chunks make two gaps of 400 ms, and the tests want
        // each gap above 200.
        if (i < 3) std::this_thread::sleep_for(std::chrono::milliseconds(400));
      }
      return;
    }
    if (request.path == "/test/endless") {
      // Ends only when a write or flush fails, which is how an abort on the page shows here. With
      // a tick every 50 ms, the pause adds at most about that much to the reported delay.
      for (;;) {
        auto wrote = response.Write("tick\n");
        if (wrote) wrote = response.Flush();
        if (!wrote) {
          std::lock_guard lock(fx.mu);
          const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                   fx.aborted);
          Say("endless stopped: " + wrote.error().Message() + " after " + std::to_string(since.count()) + " ms");
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    response.WriteHeader(404);
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string pages;
  std::string vault_name;
  std::string address = "/";
  std::string place;
  // A value is consumed together with its flag, and a repeated flag takes the last value: the
  // tests pass "-pages" twice to replace the default pages. Flags not listed here are ignored.
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool valued = i + 1 < argc;
    if (flag == "-pages" && valued) pages = argv[++i];
    if (flag == "-vault" && valued) vault_name = argv[++i];
    if (flag == "-address" && valued) address = argv[++i];
    if (flag == "-place" && valued) place = argv[++i];
  }
  // A pass of its own, before "-fatal" is looked at, because GTK reads GTK_THEME when it starts;
  // "-fatal -theme Adwaita:dark" therefore still shows the report in the dark theme.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "-theme") ::setenv("GTK_THEME", argv[i + 1], 1);
  }
  for (int i = 1; i < argc; ++i) {
    // A start that failed on its flags: the report, then the error, status 1.
    if (std::string(argv[i]) == "-fatal") {
      namespace settings = quorl::core::kernel::domain::settings;
      // 3.0 lies outside 0.8 to 2, which gives the tests a fixed message: "-interface-scale" with
      // 3 out of range 0.8..2.
      const quorl::base::Error err =
          quorl::base::MakeError<settings::OutsideBoundsError>("-interface-scale", 3.0, settings::Bounds{0.8, 2});
      auto shown = shell::ShowFatalReport(err, {.SettingsPath = "", .RegistryPath = "", .IndexPath = "/i/index.db",
                                                .Build = {}});
      Say("report closed");
      // Printed after the report has closed. If the report itself could not be shown, its error is
      // joined to the first.
      std::fprintf(stderr, "quorl: %s\n", quorl::base::Join({err, shown ? quorl::base::Error() : shown.error()})
                                                .Message()
                                                .c_str());
      return 1;
    }
  }
  if (pages.empty()) {
    std::fprintf(stderr, "usage: shell_fixture -pages DIR [-vault NAME] [-address PATH] [-place FILE]\n");
    return 2;
  }
  Fixture fx;
  auto session = std::make_shared<Session>();
  if (!vault_name.empty()) session->vault = Vault{.ID = {}, .Name = vault_name, .Path = ""};
  auto window = std::make_shared<windowsvc::Window>(windowsvc::WindowOptions{});
  installation::Parts parts;
  // A plain pointer; the shared one stays with main, the flush and the service handler.
  parts.window = window.get();
  parts.media = std::make_shared<quorl::core::kernel::adapter::window::fileserver::Media>();
  parts.pages.session = session;
  parts.pages.gate = gate::Gate::Make();
  // The installation gets only the addresses of these two, so they are declared before it and are
  // destroyed after it.
  const SayFlush flush(window);
  const SayImport imports;
  parts.lifecycle.flush = &flush;
  parts.imports = &imports;
  // Copied before parts is moved away, so the service handler counts its questions on the same
  // gate the pages use.
  auto gate_ptr = parts.pages.gate;
  installation::Installation install(std::move(parts));
  auto [path, handler] = quorl::v1::quorlv1connect::NewWindowServiceHandler(window, {gate_ptr->CountQuestions()});
  install.Mount({page::Route{path, handler, nullptr}, page::Route{"/test/", TestRoutes(fx), nullptr}});
  install.OnFolderDialog(std::make_shared<TakesDialog>(fx));

  shell::WindowFrame frame;
  auto made = shell::Shell::Make({.installation = &install,
                                  .frame = &frame,
                                  .interface = Pages(pages),
                                  .after_shutdown = [] { Say("after shutdown"); },
                                  .ready = [] { Say("ready"); },
                                  .reported = [](const std::string& text) { Say("report " + text); },
                                  .address = address,
                                  .place_path = place});
  if (!made) {
    std::fprintf(stderr, "shell_fixture: %s\n", made.error().Message().c_str());
    return 1;
  }
  shell::Shell& sh = **made;

  // Commands are read on their own thread because Run keeps main busy until the shell ends.
  std::thread commands([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.starts_with("answer ")) {
        std::lock_guard lock(fx.mu);
        // "answer " is seven characters, so "answer unsaved" leaves "unsaved".
        fx.answer = line.substr(7);
      } else if (line == "detach") {
        auto detached = frame.DetachTab(quorl::base::Context::Background(),
                                        {.Tab = {.ID = "t1"}, .X = 0, .Y = 0, .Width = 0, .Height = 500});
        Say(detached ? "detached" : "detach failed: " + detached.error().Message());
      } else if (line == "choose-folder" || line == "choose-file") {
        const bool folder = line == "choose-folder";
        std::lock_guard lock(fx.mu);
        // Checked under the same lock that adds the thread: once main has set ended and taken the
        // list, no thread can be added that nobody joins.
        if (fx.ended) continue;
        auto [choice, cancel] = quorl::base::WithCancel(quorl::base::Context::Background());
        fx.choices.push_back(cancel);
        // A choice blocks until it is answered or cancelled, so it gets its own thread and the
        // reader stays free for "cancel-choice". The copied shared pointer keeps the dialog, and
        // with it paths, alive even if another window's dialog takes its place meanwhile.
        fx.choosing.emplace_back([dialog = fx.dialog, paths = fx.paths, ctx = choice, folder] {
          if (folder) {
            auto chosen = dialog->ChooseFolder(ctx, "", "");
            Say(chosen ? "chose folder \"" + chosen->Path + "\" " + (chosen->IsChosen ? "chosen" : "not chosen")
                       : "choose failed: " + chosen.error().Message());
          } else {
            auto chosen = paths->ChooseFile(ctx, "", "", {".md", ".txt"});
            Say(chosen ? "chose file \"" + *chosen + "\"" : "choose failed: " + chosen.error().Message());
          }
        });
      } else if (line == "cancel-choice") {
        std::lock_guard lock(fx.mu);
        for (auto& cancel : fx.choices) cancel();
        // Forgotten once cancelled, so the next "cancel-choice" reaches only choices started
        // since.
        fx.choices.clear();
      } else if (line == "quit") {
        sh.Quit();
      }
    }
  });
  // It may sit in getline for as long as standard input stays open, so it cannot be joined.
  commands.detach();

  auto ran = sh.Run();
  std::vector<std::thread> choosing;
  {
    std::lock_guard lock(fx.mu);
    fx.ended = true;
    // The threads are moved out and joined without the lock; holding mu while joining would block
    // a "cancel-choice" that a waiting pick may need.
    choosing = std::move(fx.choosing);
  }
  for (std::thread& t : choosing) t.join();
  Say(ran ? "ended" : "ended: " + ran.error().Message());
  // Asked before the reset below, which destroys the shell sh refers to.
  Say(std::string("flushed ") + (sh.IsFlushed() ? "yes" : "no"));
  // The shell goes as the program's would, before the installation.
  made->reset();
  Say("shell gone");
  std::fflush(stdout);
  // The command reader may still wait on standard input.
  _exit(ran ? 0 : 1);
}
