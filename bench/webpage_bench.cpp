// The importer's page work over the real pages of Debian's documentation
// (build/samples/webpage/, scripts/setup): the whole article extraction, the
// tree building alone as its floor, and the charset detection + decoding +
// composition beside the `uchardet` program detecting the same files. Bytes
// per second are those of the page as fetched. Then the fetch of a small
// page over a kept connection to a loopback server, beside the `curl`
// program fetching the same page.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "plugin/agents/process/lookpath.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"
#include "tools-media-importer/backend/internal/adapter/webpage/article.h"
#include "tools-media-importer/backend/internal/adapter/webpage/client.h"
#include "tools-media-importer/backend/internal/adapter/webpage/decode.h"
#include "tools-media-importer/backend/internal/adapter/webpage/dom.h"

extern char** environ;

namespace {

namespace webpage = quorl::plugins::tools_media_importer::backend::internal::adapter::webpage;
namespace fs = std::filesystem;
namespace connect = quorl::shared::protocol::connect;

const std::vector<fs::path>& PagePaths() {
  static const std::vector<fs::path> paths = [] {
    std::vector<fs::path> out;
    const fs::path root = fs::path(QUORL_BENCH_SOURCE_DIR) / "build/samples/webpage";
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file() && e.path().extension() == ".html") out.push_back(e.path());
    std::ranges::sort(out);
    return out;
  }();
  return paths;
}

const std::vector<std::string>& Pages() {
  static const std::vector<std::string> pages = [] {
    std::vector<std::string> out;
    for (const auto& p : PagePaths()) {
      std::ifstream in(p, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      out.push_back(s.str());
    }
    return out;
  }();
  return pages;
}

template <typename F>
void OverCorpus(benchmark::State& state, F&& each) {
  const auto& pages = Pages();
  if (pages.empty()) return state.SkipWithError("the real pages are missing: run scripts/setup");
  int64_t bytes = 0;
  for (auto _ : state)
    for (const std::string& page : pages) {
      each(page);
      bytes += static_cast<int64_t>(page.size());
    }
  state.SetBytesProcessed(bytes);
  state.counters["pages"] =
      benchmark::Counter(static_cast<double>(state.iterations() * pages.size()), benchmark::Counter::kIsRate);
}

void BM_WebpageExtractArticle(benchmark::State& state) {
  OverCorpus(state, [](const std::string& page) { benchmark::DoNotOptimize(webpage::ExtractPageArticle(page)); });
}
BENCHMARK(BM_WebpageExtractArticle)->Unit(benchmark::kMillisecond);

void BM_WebpageParseTreeOnly(benchmark::State& state) {
  OverCorpus(state, [](const std::string& page) { benchmark::DoNotOptimize(webpage::ParseHtml(page)); });
}
BENCHMARK(BM_WebpageParseTreeOnly)->Unit(benchmark::kMillisecond);

void BM_WebpageDetectDecodeCompose(benchmark::State& state) {
  OverCorpus(state, [](const std::string& page) { benchmark::DoNotOptimize(webpage::DecodePage(page)); });
}
BENCHMARK(BM_WebpageDetectDecodeCompose)->Unit(benchmark::kMillisecond);

// The detection alone: what the uchardet program below does of the work.
void BM_WebpageDetectCharsetOnly(benchmark::State& state) {
  OverCorpus(state, [](const std::string& page) { benchmark::DoNotOptimize(webpage::DetectCharset(page)); });
}
BENCHMARK(BM_WebpageDetectCharsetOnly)->Unit(benchmark::kMillisecond);

// Runs the program (looked up on the search path) with its output thrown
// away; its exit status, or -1 when it could not be started.
int RunQuiet(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One run of the program over every page file: its start, reading and
// detection, but no decoding or composition.
void BM_UchardetProgramOverCorpus(benchmark::State& state) {
  const auto& paths = PagePaths();
  if (paths.empty()) return state.SkipWithError("the real pages are missing: run scripts/setup");
  if (!quorl::plugin::agents::process::LookPath("uchardet")) {
    return state.SkipWithError("the uchardet program is missing (Debian uchardet): run scripts/setup");
  }
  std::vector<std::string> args{"uchardet"};
  int64_t size = 0;
  for (const auto& p : paths) {
    args.push_back(p.string());
    size += static_cast<int64_t>(fs::file_size(p));
  }
  for (auto _ : state)
    if (RunQuiet(args) != 0) return state.SkipWithError("uchardet failed");
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["pages"] =
      benchmark::Counter(static_cast<double>(state.iterations() * paths.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UchardetProgramOverCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

// A small page as a loopback server answers it, kept alive between requests.
struct SmallPage {
  SmallPage() {
    std::string page =
        "<!doctype html><html><head><meta charset=utf-8><title>Tide tables</title></head><body><article>";
    for (int i = 0; i < 24; ++i) page += "<p>High water at noon, low water at six; the moon decides the rest.</p>";
    body = page + "</article></body></html>";
    auto started = connect::LoopbackServer::Start(connect::HandlerFunc(
        [this](connect::HttpRequest&, connect::ResponseWriter& w) {
          w.header().Set("Content-Type", "text/html; charset=utf-8");
          (void)w.Write(body);
        }));
    if (started) server = std::move(*started);
  }
  std::string Url() const { return server->BaseUrl() + "/page"; }

  std::string body;
  std::unique_ptr<connect::LoopbackServer> server;
};

// The importer's client with the loopback target allowed, as its own tests
// allow it; the first fetch opens the connection every later one reuses.
void BM_WebpageFetchSmallPageReused(benchmark::State& state) {
  SmallPage page;
  if (!page.server) return state.SkipWithError("no loopback server");
  auto client = webpage::Client::New({.allow_loopback = true});
  if (!client) return state.SkipWithError(client.error().Message().c_str());
  const auto ctx = quorl::base::Context::Background();
  const std::string url = page.Url();
  auto first = (*client)->Fetch(ctx, url);
  if (!first || first->Body != page.body) return state.SkipWithError("the first fetch failed");
  for (auto _ : state) {
    auto got = (*client)->Fetch(ctx, url);
    if (!got) return state.SkipWithError(got.error().Message().c_str());
    if (got->Connects != 0) return state.SkipWithError("the connection was not reused");
    benchmark::DoNotOptimize(got->Body.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.body.size()));
}
BENCHMARK(BM_WebpageFetchSmallPageReused)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The curl program for the same page: once a fetch, each a new process and
// connection (what a fetch through the program costs), and 100 fetches in
// one run, where curl keeps its connection (checked: one connect in all).
void BM_CurlProgramFetchSmallPage(benchmark::State& state) {
  const int per_run = static_cast<int>(state.range(0));
  SmallPage page;
  if (!page.server) return state.SkipWithError("no loopback server");
  std::vector<std::string> args{"curl", "-s", "-f"};
  for (int i = 0; i < per_run; ++i) {
    args.push_back("-o");
    args.push_back("/dev/null");
    args.push_back(page.Url());
  }
  if (per_run > 1) {
    // One run printing its connects per fetch: only the first may open one.
    std::string command = "curl -s -f -w '%{num_connects} '";
    for (int i = 0; i < per_run; ++i) command += " -o /dev/null '" + page.Url() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return state.SkipWithError("curl could not be started");
    long connects = 0;
    for (long n = 0; std::fscanf(pipe, "%ld", &n) == 1;) connects += n;
    if (::pclose(pipe) != 0) return state.SkipWithError("curl failed");
    if (connects != 1) return state.SkipWithError("curl did not keep its connection");
  }
  for (auto _ : state)
    if (RunQuiet(args) != 0) return state.SkipWithError("curl failed");
  state.SetItemsProcessed(state.iterations() * per_run);
  state.SetBytesProcessed(state.iterations() * per_run * static_cast<int64_t>(page.body.size()));
}
BENCHMARK(BM_CurlProgramFetchSmallPage)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
