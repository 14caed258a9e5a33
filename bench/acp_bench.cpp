// The ACP adapter: one prompt turn of a kept conversation with the stand-in
// agent streaming 5,000 message chunks, beside the same lines read back
// through `cat` (the pipe's floor), and the conversation pool's acquire and
// release over 8 warm conversations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "agents-acp/backend/internal/adapter/launcher/launcher.h"
#include "agents-acp/backend/testing/stub.h"
#include "agents-acp/backend/usecase/task/pool.h"
#include "agents-acp/backend/usecase/task/runner.h"
#include "base/clock.h"
#include "base/testing/temp_tree.h"
#include "plugin/agents/process/lines.h"
#include "plugin/agents/process/lookpath.h"
#include "plugin/agents/process/process.h"

namespace {

namespace acpb = quorl::plugins::agents_acp::backend;
namespace base = quorl::base;
using nlohmann::json;

// The prompt turn and the pipe floor both handle this many updates a round, so their per_update
// figures can be set side by side.
constexpr int kChunks = 5000;

// One streamed update as a JSON-RPC message on a single line; i = 7 carries the text "c7 ". The
// newline marks its end, as dump() adds none.
std::string ChunkLine(int i) {
  json update = {{"jsonrpc", "2.0"},
                 {"method", "session/update"},
                 {"params",
                  {{"sessionId", "s-1"},
                   {"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "c" + std::to_string(i) + " "}}}}}}}};
  return update.dump() + "\n";
}

// session/prompt to TaskDone on a warm agent; per_update is the time of one
// update from its line to its frame, the agent's own writing included.
void BM_AcpPromptTurn(benchmark::State& state) {
  base::testing::TempTree tree;
  const std::string root = tree.Path().string();
  std::filesystem::create_directories(root + "/bin");
  acpb::testing::Stub stub(root);
  stub.Install(root + "/bin", "gemini");
  json turn = json::array({{{"burst", kChunks}}, {{"stop", "end_turn"}}});
  stub.Write({{"prompts", json::array({turn})}});
  acpb::internal::adapter::launcher::Launcher launcher({.env = stub.Environment(), .temp_root = root});
  quorl::plugin::sdk::mcpendpoint::Server server;
  base::RealClock clock;
  acpb::domain::settings::Settings settings;
  // The runner is handed the addresses of locals declared before it, which therefore outlive it.
  // The program search is confined to root/bin, where the stub was installed as "gemini", so an
  // agent of that name on the machine is not picked up.
  auto runner = acpb::usecase::task::Runner::New(
      {.Launcher = &launcher,
       .LookPath = [&](std::string_view name) { return quorl::plugin::agents::process::LookPathIn(name, root + "/bin"); },
       .ToolServer = &server,
       .Clock = &clock,
       .Settings = &settings});
  if (!runner) {
    state.SkipWithError("no runner");
    return;
  }
  quorl::plugin::sdk::connection::Call call;
  call.Type = "acp";
  call.ConnectionID = "conn";
  call.Fields = std::map<std::string, std::string>{{"program", "gemini"}};
  quorl::acp::TaskRequest request;
  request.set_prompt("go");
  request.set_conversation("bench");
  int64_t frames = 0;
  auto emit = [&](const quorl::acp::TaskFrame&) -> base::Result<void> {
    ++frames;
    return base::Ok();
  };
  // The first turn starts the agent; it is not measured.
  if (!(*runner)->RunTask(base::Context::Background(), call, request, emit)) {
    state.SkipWithError("the first turn failed");
    return;
  }
  // emit counted the first turn's frames too; left in, they would be set against time that does
  // not include their making.
  frames = 0;
  for (auto _ : state) {
    if (!(*runner)->RunTask(base::Context::Background(), call, request, emit)) state.SkipWithError("the turn failed");
  }
  // frames adds up over the iterations; kIsRate divides it by the measured time and kInvert turns
  // the rate over, giving seconds per frame: 15,000 frames in 0.3 s are 50,000 a second, or 20
  // microseconds each.
  state.counters["per_update"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  (void)(*runner)->Close(base::Context::Background());
}
// Wall time is used because the agent works in a process of its own, whose CPU time the
// benchmark's thread would not show.
BENCHMARK(BM_AcpPromptTurn)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same 5,000 lines through `cat` and our line reader.
void BM_AcpPipeFloor(benchmark::State& state) {
  std::string lines;
  for (int i = 0; i < kChunks; ++i) lines += ChunkLine(i);
  auto cat = quorl::plugin::agents::process::LookPath("cat");
  if (!cat) {
    state.SkipWithError("cat is not installed");
    return;
  }
  int64_t read = 0;
  for (auto _ : state) {
    // A fresh cat is started in each round, so its start and its end are part of the measured
    // time.
    auto child = quorl::plugin::agents::process::Start(base::Context::Background(), {.program = *cat, .input = lines});
    if (!child) {
      state.SkipWithError("no start");
      return;
    }
    quorl::plugin::agents::process::LineReader reader((*child)->Output(), 4 << 20);
    while (true) {
      auto line = reader.Next();
      // A read error and the end of the output both end the round; only lines really read are
      // counted.
      if (!line || !*line) break;
      ++read;
    }
    (void)(*child)->Wait();
  }
  state.counters["per_update"] =
      benchmark::Counter(static_cast<double>(read), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AcpPipeFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// Acquire and release of kept conversations that are already warm.
void BM_AcpPoolAcquireRelease(benchmark::State& state) {
  base::RealClock clock;
  acpb::usecase::task::Pool pool(clock);
  std::vector<std::string> keys;
  // Fills the pool with kKeptLimit conversations before the timing starts, each released again so
  // that the loop below can acquire it.
  for (size_t i = 0; i < acpb::usecase::task::kKeptLimit; ++i) {
    keys.push_back("conversation-" + std::to_string(i));
    auto got = pool.Acquire(base::Context::Background(), keys.back());
    if (!got) {
      state.SkipWithError("no conversation");
      return;
    }
    pool.Release(base::Context::Background(), got->conversation, got->is_kept, false);
  }
  size_t i = 0;
  for (auto _ : state) {
    // The keys are taken in turn: with 8 of them, the ninth acquire is back at the first. A
    // conversation reported as new stops the run, since its cost is not that of a warm one.
    auto got = pool.Acquire(base::Context::Background(), keys[i++ % keys.size()]);
    if (!got || got->is_new) {
      state.SkipWithError("a warm conversation was not found");
      return;
    }
    pool.Release(base::Context::Background(), got->conversation, true, false);
  }
  (void)pool.Close(base::Context::Background());
}
BENCHMARK(BM_AcpPoolAcquireRelease)->Unit(benchmark::kMicrosecond);

}  // namespace
