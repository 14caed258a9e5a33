// The shell's windows under a display: the page messages and scripts a
// program adds to a window reach that window's page, and only that one's;
// the page reads the lengths its answers state. Each test needs a process
// of its own (the shell runs once in a process).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/webshell/webshell.h"

namespace quorl::platform::webshell {
namespace {

// What the pages and the watched messages said, in the order they came.
class Heard {
 public:
  void Add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  // Waits until there are n lines (or the wait is over) and gives them.
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return lines_.size() >= n; });
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// The shell as these tests run it: the signals left to the test program.
base::Result<std::unique_ptr<Application>> MakeApplication(Handler handler) {
  return Application::Make({.name = "quorl-webshell-test", .handler = std::move(handler), .handle_signals = false});
}

// The shell run with the windows `open` opens until `heard` has n lines,
// then the windows closed: the lines, or why the shell did not run.
base::Result<std::vector<std::string>> RunUntilHeard(Application& app, Heard& heard, size_t n,
                                                     const std::function<std::vector<Window*>()>& open) {
  std::vector<std::string> lines;
  std::thread watcher;
  auto ran = app.Run([&] {
    watcher = std::thread([&, windows = open()] {
      lines = heard.WaitFor(n);
      for (Window* window : windows) window->Close();
    });
  });
  if (watcher.joinable()) watcher.join();
  if (!ran) return base::Fail(ran.error());
  return lines;
}

// The page says, through its own origin, whether it is offered "probe"; the
// added script says, through "probe", the page's title.
constexpr const char* kPage =
    "<!doctype html><title>PAGE</title><body><script>"
    "fetch('/seen?' + (window.webkit.messageHandlers.probe ? 'probe' : 'none') + '-PAGE')"
    "</script></body>";

std::string PageNamed(const std::string& name) {
  std::string page = kPage;
  for (size_t at; (at = page.find("PAGE")) != std::string::npos;) page.replace(at, 4, name);
  return page;
}

TEST(WindowTest, AddedMessagesAndScriptsReachOnlyTheirWindowsPage) {
  Heard heard;
  auto app = MakeApplication([&](Request& request, Reply& reply) {
    if (request.path == "/seen") {
      heard.Add("seen " + request.query);
      reply.Send(204, {}, "");
      return;
    }
    reply.Send(200, {{"Content-Type", "text/html"}}, PageNamed(request.path.substr(1)));
  });
  if (!app) GTEST_SKIP() << app.error().Message();

  auto lines = RunUntilHeard(**app, heard, 3, [&] {
    Window* watched = (*app)->OpenWindow({
        .title = "watched",
        .address = "/watched",
        .messages = {{"probe", [&](const std::string& text) { heard.Add("probe " + text); }}},
        .scripts = {"window.webkit.messageHandlers.probe.postMessage('title ' + document.title)"},
    });
    Window* plain = (*app)->OpenWindow({.title = "plain", .address = "/plain"});
    return std::vector<Window*>{watched, plain};
  });
  ASSERT_TRUE(lines) << lines.error().Message();
  std::sort(lines->begin(), lines->end());
  EXPECT_EQ(*lines, (std::vector<std::string>{"probe title watched", "seen none-plain", "seen probe-watched"}));
}

// A media file's size comes to the page only from its HEAD answer, whose
// body is empty, and a large file's GET is streamed: the length the handler
// states has to reach the page in both.
constexpr const char* kLengthsPage =
    "<!doctype html><body><script>(async () => {"
    "const head = await fetch('/file', {method: 'HEAD'});"
    "const streamed = await fetch('/streamed');"
    "const body = await streamed.text();"
    "const whole = await fetch('/whole');"
    "await whole.text();"
    "fetch('/seen?head=' + head.headers.get('Content-Length') + '&streamed=' + streamed.headers.get('Content-Length') +"
    "  '&body=' + body.length + '&whole=' + whole.headers.get('Content-Length'));"
    "})()</script></body>";

TEST(WindowAnswerTest, ThePageReadsTheLengthsItsAnswersState) {
  Heard heard;
  auto app = MakeApplication([&](Request& request, Reply& reply) {
    if (request.path == "/seen") {
      heard.Add(request.query);
      reply.Send(204, {}, "");
    } else if (request.path == "/file") {
      reply.Send(200, {{"Content-Type", "audio/wav"}, {"Content-Length", "629145600"}}, "");
    } else if (request.path == "/streamed") {
      reply.Open(200, {{"Content-Type", "text/plain"}, {"Content-Length", "11"}});
      (void)reply.Write("hello ");
      (void)reply.Write("world");
    } else if (request.path == "/whole") {
      reply.Send(200, {{"Content-Type", "text/plain"}, {"Content-Length", "999"}}, "abc");
    } else {
      reply.Send(200, {{"Content-Type", "text/html"}}, kLengthsPage);
    }
  });
  if (!app) GTEST_SKIP() << app.error().Message();

  auto lines = RunUntilHeard(**app, heard, 1, [&] {
    return std::vector<Window*>{(*app)->OpenWindow({.title = "lengths", .address = "/"})};
  });
  ASSERT_TRUE(lines) << lines.error().Message();
  EXPECT_EQ(*lines, (std::vector<std::string>{"head=629145600&streamed=11&body=11&whole=3"}));
}

// A plugin's frame at a host of its own: its requests reach the handler
// under that host, what it sends the app's host never arrives, and what it
// posts to the shell's channel (which WebKit offers every frame) commands
// nothing. Once it is through, the app's page reports through its runtime;
// the frame's posts, sent before, would have come first.
constexpr const char* kFramingPage =
    "<!doctype html><body><iframe sandbox='allow-scripts allow-same-origin' "
    "src='quorl://qx.t.frame.plugin/frame'></iframe><script>"
    "addEventListener('message', async (event) => {"
    "  if (event.origin !== 'quorl://qx.t.frame.plugin') return;"
    "  const runtime = await import('/_shell/runtime.js');"
    "  runtime.report('from the app');"
    "});"
    "</script></body>";
constexpr const char* kFramePage =
    "<!doctype html><body><script>(async () => {"
    "const own = await fetch('/seen?own', {method: 'POST', body: 'x'}).then((r) => r.status, () => 0);"
    "const app = await fetch('quorl://app/seen?app', {method: 'POST', body: 'x'}).then((r) => r.status, () => 0);"
    "const runtime = await import('quorl://app/_shell/runtime.js').then(() => 'read', () => 'unread');"
    "const shell = window.webkit.messageHandlers.shell;"
    "shell.postMessage('report\\nfrom the frame');"
    "shell.postMessage('0123456789abcdef0123456789abcdef\\nreport\\nguessed');"
    "await fetch('/seen?done&own=' + own + '&app=' + app + '&runtime=' + runtime);"
    "parent.postMessage('done', '*');"
    "})()</script></body>";

TEST(WindowFrameTest, APluginsFrameReachesItsOwnHostOnly) {
  Heard heard;
  auto app = MakeApplication([&](Request& request, Reply& reply) {
    if (request.path == "/seen") {
      heard.Add(request.host + " " + request.query);
      reply.Send(204, {}, "");
    } else if (request.path == "/frame") {
      reply.Send(200, {{"Content-Type", "text/html"}}, request.host == "app" ? "" : kFramePage);
    } else {
      // The window's policy lets the plugins' hosts into frames.
      reply.Send(200,
                 {{"Content-Type", "text/html"},
                  {"Content-Security-Policy",
                   "default-src 'self'; script-src 'self' 'unsafe-inline'; frame-src 'self' quorl://*.plugin"}},
                 kFramingPage);
    }
  });
  if (!app) GTEST_SKIP() << app.error().Message();

  auto lines = RunUntilHeard(**app, heard, 3, [&] {
    return std::vector<Window*>{(*app)->OpenWindow({
        .title = "framing",
        .address = "/",
        .reported = [&](const std::string& text) { heard.Add("reported " + text); },
    })};
  });
  ASSERT_TRUE(lines) << lines.error().Message();
  EXPECT_EQ(*lines, (std::vector<std::string>{"qx.t.frame.plugin own", "qx.t.frame.plugin done&own=204&app=0&runtime=unread",
                                             "reported from the app"}));
}

// What a thread other than the shell's asks of the GTK thread runs there,
// also while no loop runs: before the shell's loop starts, and after it
// ended. The quit hook says on which thread a quit request ran.
TEST(WindowThreadTest, CallsForTheGtkThreadNeverRunOnTheCallersThread) {
  std::mutex mu;
  std::vector<std::thread::id> asked;
  auto app = Application::Make({.name = "quorl-webshell-test",
                                .handler = [](Request&, Reply& reply) { reply.Send(404, {}, ""); },
                                .should_quit =
                                    [&] {
                                      std::lock_guard lock(mu);
                                      asked.push_back(std::this_thread::get_id());
                                      return true;
                                    },
                                .handle_signals = false});
  if (!app) GTEST_SKIP() << app.error().Message();
  const std::thread::id shell = std::this_thread::get_id();
  std::thread([&] { (*app)->Quit(); }).join();
  // No window: the loop ends once the queued quit ran.
  EXPECT_TRUE((*app)->Run([] {}));
  std::thread([&] { (*app)->Quit(); }).join();
  std::lock_guard lock(mu);
  EXPECT_EQ(asked, std::vector<std::thread::id>{shell});
}

}  // namespace
}  // namespace quorl::platform::webshell
