// The importer's program runs and caption reading beside their floors: a
// run of `true` through the runner against a bare posix_spawn and waitpid,
// the cancel of a two-process tree, and the json3 parse of 10,000 events.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tools-media-importer/backend/domain/ytdlp/ytdlp.h"
#include "tools-media-importer/backend/internal/adapter/process/runner.h"

extern char** environ;

namespace {

namespace process = quorl::plugins::tools_media_importer::backend::internal::adapter::process;
namespace ytdlp = quorl::plugins::tools_media_importer::backend::domain::ytdlp;
namespace ports = quorl::plugins::tools_media_importer::backend::ports;
namespace base = quorl::base;

void BM_RunnerTrue(benchmark::State& state) {
  process::Runner runner;
  for (auto _ : state) {
    auto run = runner.Run(base::Context::Background(), {"/bin/true"}, std::nullopt, nullptr, {});
    if (!run.ok()) state.SkipWithError(run.Err.Message().c_str());
  }
}
BENCHMARK(BM_RunnerTrue)->Unit(benchmark::kMicrosecond);

// The floor: what a spawn and a wait cost with nothing around them.
void BM_BarePosixSpawnTrue(benchmark::State& state) {
  char arg0[] = "/bin/true";
  char* argv[] = {arg0, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn");
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_BarePosixSpawnTrue)->Unit(benchmark::kMicrosecond);

// From the cancel to Run's return, for a shell that left a second sleeper.
void BM_RunnerCancelTree(benchmark::State& state) {
  process::Runner runner;
  for (auto _ : state) {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    ports::OutputSink sink = [&cancel](std::string_view) -> base::Result<void> {
      cancel();
      return {};
    };
    auto run = runner.Run(ctx, {"/bin/sh", "-c", "sleep 300 & echo up; exec sleep 300"}, std::nullopt, &sink, {});
    benchmark::DoNotOptimize(run);
  }
}
BENCHMARK(BM_RunnerCancelTree)->Unit(benchmark::kMillisecond);

std::string Json3(int events) {
  std::string out = R"({"wireMagic":"pb3","events":[)";
  for (int i = 0; i < events; ++i) {
    if (i > 0) out += ",";
    out += R"({"tStartMs":)" + std::to_string(i * 1000) + R"(,"dDurationMs":1500,"segs":[{"utf8":"line )" +
           std::to_string(i) + R"( of  the\ncaptions"},{"utf8":" and more"}]})";
    out += R"(,{"tStartMs":)" + std::to_string(i * 1000 + 900) + R"(,"aAppend":1,"segs":[{"utf8":"\n"}]})";
  }
  out += "]}";
  return out;
}

void BM_ParseCues10kEvents(benchmark::State& state) {
  const std::string doc = Json3(10000);
  for (auto _ : state) {
    auto cues = ytdlp::ParseCues(doc);
    benchmark::DoNotOptimize(cues);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ParseCues10kEvents)->Unit(benchmark::kMillisecond);

}  // namespace
