// The WebKitGTK leg of the search-as-you-type benchmark: the main page in
// the window shell, through the scheme handler the program binds, over the
// whole editor window on a vault of 10,000 notes. Keys go in through the X
// server (xdotool), so they take the path a user's keys take; a probe script
// of this program's own, beside the page, times each keystroke from its
// keydown to the frame after the results for what the box holds stopped
// being busy, and posts it to a message handler only this program offers.
// Beside it, in the same run, bare SearchText calls for the same queries
// over libcurl against the same handler on a loopback server.
//
//   xvfb-run -a shell_bench_search [--notes N] [--rounds R]
//
// Prints a line per figure (p50 and p95), then how far p95 lies over bare.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/pagefiles/pagefiles.h"
#include "core/kernel/container/editor/editor.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/editor/testing/stages.h"
#include "desktop/internal/shell/shell.h"
#include "platform/webshell/webshell.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"

namespace {

namespace connect = quorl::shared::protocol::connect;
namespace editor = quorl::core::kernel::container::editor;
using Stages = editor::testing::EditorStages;
namespace page = quorl::core::kernel::adapter::window::page;
namespace pagefiles = quorl::core::kernel::adapter::window::pagefiles;
namespace webshell = quorl::platform::webshell;
using Clock = std::chrono::steady_clock;

// The same vault and queries as the chromium leg (pages/bench/search.mjs).
const std::vector<std::string> kWords = {"plan",  "garden", "river",  "budget",  "winter",
                                         "market", "letter", "travel", "weather", "summer"};
const std::vector<std::string> kTyped = {"plan", "garden", "river", "budget", "winter"};

std::vector<std::pair<std::string, std::string>> Notes(int count) {
  std::vector<std::pair<std::string, std::string>> notes;
  const auto word = [](long i) { return kWords[static_cast<size_t>(i % static_cast<long>(kWords.size()))]; };
  for (int i = 0; i < count; ++i) {
    std::string text = "---\ntags: [bench]\n---\n# Note " + std::to_string(i) + "\n\nA note about " + word(i) +
                       " and " + word(i * 7L + 1) + ", for the " + word(i * 13L + 2) + " of day " +
                       std::to_string(i % 31) + ". Marker m" + std::to_string(i) + "x. See [[note-" +
                       std::to_string((i + 1) % count) + "]].\n";
    notes.emplace_back("note-" + std::to_string(i) + ".md", std::move(text));
  }
  return notes;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<size_t>(std::floor(p / 100 * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, at)];
}

void Line(const std::string& name, const std::vector<double>& values) {
  std::printf("%-28s p50 %7.1f ms   p95 %7.1f ms   (%zu keystrokes)\n", name.c_str(), Percentile(values, 50),
              Percentile(values, 95), values.size());
}

// Every prefix of every typed word, as the box holds it after each key.
std::vector<std::string> Prefixes() {
  std::vector<std::string> out;
  for (const auto& w : kTyped) {
    for (size_t i = 1; i <= w.size(); ++i) out.push_back(w.substr(0, i));
  }
  return out;
}

// The messages of the probe, in the order they came.
class Inbox {
 public:
  void Put(const std::string& message) {
    std::lock_guard lock(mu_);
    messages_.push_back(message);
    cv_.notify_all();
  }
  // The next message, or "" after the wait.
  std::string Next(std::chrono::seconds wait) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, wait, [&] { return !messages_.empty(); })) return "";
    std::string message = std::move(messages_.front());
    messages_.pop_front();
    return message;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> messages_;
};

// Per keystroke: its keydown; the box's input (what it holds, once the page
// has started that search); the results for it no longer busy, and the frame
// after. Posts "ready" once the page has started and the box has the focus,
// "cleared" when the box was emptied, and "done <to frame> <to results>
// <to SearchText sent> <its round trip> <last answer to results>" in
// milliseconds for each keystroke.
constexpr const char* kProbe = R"js(
(() => {
  const post = (m) => window.webkit.messageHandlers.bench.postMessage(m);
  const begin = () => {
    const box = document.querySelector("[data-testid=search]");
    if (!box || !document.querySelector("[data-testid=app][data-started=yes]")) return setTimeout(begin, 50);
    const s = { start: 0, expect: "", armed: false, calls: [] };
    // The view keeps no timings of our scheme's requests: the probe keeps
    // its own, of the search calls, from the call to the answer's head.
    const plain = window.fetch;
    window.fetch = function (input, init) {
      const url = String(input?.url ?? input);
      const call = { url, start: performance.now(), end: -1 };
      const reply = plain.call(this, input, init);
      if (url.endsWith("/SearchText") || url.endsWith("/SearchNames")) {
        s.calls.push(call);
        reply.then(() => (call.end = performance.now()), () => undefined);
      }
      return reply;
    };
    box.addEventListener("keydown", () => {
      s.start = performance.now();
      s.armed = false;
    }, { capture: true });
    const check = () => {
      if (!s.armed || box.value !== s.expect) return;
      const list = document.querySelector("[data-testid=search-results]");
      if (!list || list.dataset.busy !== "no") return;
      s.armed = false;
      const start = s.start;
      const now = performance.now();
      const ready = now - start;
      // Where the time went: the keydown to the words search sent, its
      // round trip, and the last answer to the results in the page.
      const mine = s.calls.filter((c) => c.start >= start && c.end >= 0);
      s.calls = [];
      const text = mine.find((c) => c.url.endsWith("/SearchText"));
      const names = mine.find((c) => c.url.endsWith("/SearchNames"));
      const calls = text && names
        ? [text.start - start, text.end - text.start, now - Math.max(text.end, names.end)]
        : [-1, -1, -1];
      requestAnimationFrame(() => post(`done ${performance.now() - start} ${ready} ${calls.join(" ")}`));
    };
    // After the page's own listener (on the document), so its search is on.
    window.addEventListener("input", (e) => {
      if (e.target !== box) return;
      if (box.value === "") return post("cleared");
      s.expect = box.value;
      s.armed = s.start !== 0;
      check();
    });
    new MutationObserver(check).observe(document.body, { subtree: true, childList: true, attributes: true });
    box.focus();
    post("ready");
  };
  begin();
})();
)js";

bool Run(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status != 0) std::fprintf(stderr, "search bench: \"%s\" ended with %d\n", command.c_str(), status);
  return status == 0;
}

struct Figures {
  std::vector<double> frame, ready;
  std::vector<double> sent, text, decode;
  std::string failure;
};

// Types every word into the page's box, key by key, through the X server.
Figures Type(Inbox& inbox, int rounds) {
  Figures f;
  if (inbox.Next(std::chrono::seconds(120)) != "ready") {
    f.failure = "the page did not start";
    return f;
  }
  // The X focus on this program's window: keys go where a user's would.
  if (!Run("xdotool search --sync --onlyvisible --pid " + std::to_string(getpid()) +
           " \"\" windowfocus --sync >/dev/null 2>&1")) {
    f.failure = "no window to type into";
    return f;
  }
  bool empty = true;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& word : kTyped) {
      if (!empty) {
        if (!Run("xdotool key ctrl+a BackSpace") || inbox.Next(std::chrono::seconds(60)) != "cleared") {
          f.failure = "the box was not emptied";
          return f;
        }
      }
      for (char c : word) {
        if (!Run(std::string("xdotool key ") + c)) {
          f.failure = "xdotool failed";
          return f;
        }
        std::istringstream done(inbox.Next(std::chrono::seconds(60)));
        std::string word_done;
        double frame = 0, ready = 0, sent = 0, text = 0, decode = 0;
        if (!(done >> word_done >> frame >> ready >> sent >> text >> decode) || word_done != "done") {
          f.failure = "no results painted for a keystroke";
          return f;
        }
        f.frame.push_back(frame);
        f.ready.push_back(ready);
        if (sent >= 0) {
          f.sent.push_back(sent);
          f.text.push_back(text);
          f.decode.push_back(decode);
        }
      }
      empty = false;
    }
  }
  return f;
}

std::vector<double> Bare(connect::HttpClient& http, const std::string& base, int rounds) {
  std::vector<double> times;
  int n = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& query : Prefixes()) {
      connect::HttpClientRequest request;
      request.url = base + "/quorl.v1.SearchService/SearchText";
      request.header.Set("Content-Type", "application/json");
      request.header.Set("Connect-Protocol-Version", "1");
      request.header.Set("Quorl-Caller", "search");
      request.body = R"({"query":")" + query + R"(","limit":8,"mode":"SEARCH_MODE_WORDS","searchId":"bench-)" +
                     std::to_string(n++) + "\"}";
      const auto start = Clock::now();
      auto response = http.Do(quorl::base::Context::Background(), std::move(request));
      if (!response) {
        std::fprintf(stderr, "SearchText: %s\n", response.error().Message().c_str());
        return {};
      }
      auto body = quorl::base::ReadAll(**response);
      if (!body || (*response)->status != 200) {
        std::fprintf(stderr, "SearchText answered %d\n", (*response)->status);
        return {};
      }
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  return times;
}

// A sample of notes' own markers all found: the first pass is through.
bool WaitIndexed(editor::Editor& window, int notes) {
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  while (Clock::now() < deadline) {
    bool all = true;
    for (int i = 0; i < 20 && all; ++i) {
      const std::string query = "m" + std::to_string(i * notes / 20 + i % 7) + "x";
      auto hits = Stages::FindText(window).Execute(quorl::base::Context::Background(), Stages::ShownVault(window),
                                                   query, quorl::core::kernel::usecase::search::Mode::kWords, 200);
      all = hits && !hits->Results.empty();
    }
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the editor starts its threads, as the program does.
  webshell::ChoosePainting();
  webshell::ChooseSessionBus();
  int notes = 10'000;
  int rounds = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--notes") {
      notes = std::atoi(argv[i + 1]);
    } else if (flag == "--rounds") {
      rounds = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: shell_bench_search [--notes N] [--rounds R]\n");
      return 2;
    }
  }
  if (notes < 40 || rounds < 1) {
    std::fprintf(stderr, "shell_bench_search: at least 40 notes and one round\n");
    return 2;
  }

  editor::testing::Harness harness;
  const std::string id = "01HV0000000000000000000001";
  const editor::Vault vault = editor::testing::MakeVault(harness.Path("vaults") / "Bench", id, "Bench", Notes(notes));
  harness.Register(vault);
  harness.options.vault = id;
  // The window as the programs open it (the harness's loopback server
  // stays idle: the calls below go through a handler of their own).
  if (auto opened = harness.Open(); !opened) {
    std::fprintf(stderr, "%s\n", opened.error().Message().c_str());
    return 1;
  }
  editor::Editor* window = &harness.editor();
  auto interface = page::NewInterfaceServer(pagefiles::InterfaceFiles());
  if (!interface) {
    std::fprintf(stderr, "%s\n", interface.error().Message().c_str());
    return 1;
  }
  const std::shared_ptr<connect::HttpHandler> handler = window->Installation().NewHandler(*interface);
  if (!WaitIndexed(*window, notes)) {
    std::fprintf(stderr, "the vault was not indexed within five minutes\n");
    return 1;
  }

  // The bare calls first, on the same handler.
  std::vector<double> bare;
  {
    auto server = connect::LoopbackServer::Start(handler);
    if (!server) {
      std::fprintf(stderr, "%s\n", server.error().Message().c_str());
      return 1;
    }
    auto http = connect::NewCurlClient();
    bare = Bare(*http, (*server)->BaseUrl(), rounds);
    (*server)->Close();
  }
  if (bare.empty()) return 1;

  // The scheme's requests as the program serves them, the search calls'
  // time in the handler kept beside.
  std::mutex handled_mu;
  std::vector<double> handled;
  webshell::Handler scheme = quorl::desktop::internal::shell::SchemeHandler(handler);
  auto timed = [&, scheme](webshell::Request& request, webshell::Reply& reply) {
    const auto start = Clock::now();
    scheme(request, reply);
    if (!request.path.ends_with("/SearchText")) return;
    std::lock_guard lock(handled_mu);
    handled.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  };
  auto app = webshell::Application::Make({
      .name = "quorl",
      .handler = timed,
      .handle_signals = false,
  });
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().Message().c_str());
    return 1;
  }
  Inbox inbox;
  Figures figures;
  std::thread typist;
  auto ran = (*app)->Run([&] {
    webshell::Window* shown = (*app)->OpenWindow({
        .title = "quorl",
        .messages = {{"bench", [&](const std::string& m) { inbox.Put(m); }}},
        .scripts = {kProbe},
    });
    typist = std::thread([&, shown] {
      figures = Type(inbox, rounds);
      shown->Close();
    });
  });
  if (typist.joinable()) typist.join();
  if (!ran) std::fprintf(stderr, "%s\n", ran.error().Message().c_str());
  auto closed = harness.Close();
  if (!closed) std::fprintf(stderr, "%s\n", closed.error().Message().c_str());
  if (!figures.failure.empty()) {
    std::fprintf(stderr, "search bench: %s\n", figures.failure.c_str());
    return 1;
  }
  Line("bare SearchText (libcurl)", bare);
  Line("  results in the page", figures.ready);
  // No "keydown after a frame" as in the chromium leg: WebKit's timeline
  // time reads about the keydown's own time, not its frame's start.
  if (!figures.sent.empty()) {
    Line("  keydown to SearchText sent", figures.sent);
    Line("  page's SearchText", figures.text);
    Line("  its time in the handler", handled);
    Line("  last answer to results", figures.decode);
  }
  Line("webkitgtk keystroke → paint", figures.frame);
  // The goal: one frame at 60 Hz and 4 ms over the bare call.
  std::printf("p95 over bare: %.1f ms (goal ≤ 20.7 ms: a frame and 4 ms)\n",
              Percentile(figures.frame, 95) - Percentile(bare, 95));
  return 0;
}
