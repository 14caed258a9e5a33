// The Codex adapter: the event reader and task frames over a recorded-like
// 50 MB event stream beside `jq -c .` of the same file (a JSON-lines floor),
// and the model list answered from a warm cache, cold through the stand-in's
// application server, beside a bare start of the stand-in to its first line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "agents-codex/backend/internal/adapter/codexcli/codexcli.h"
#include "agents-codex/backend/testing/testing.h"
#include "agents-codex/backend/usecase/modellist/modellist.h"
#include "agents-codex/backend/usecase/task/scan.h"
#include "agents-codex/backend/usecase/task/turn.h"
#include "base/format.h"
#include "base/io.h"
#include "base/json.h"
#include "base/testing/temp_tree.h"
#include "plugin/agents/process/lines.h"
#include "plugin/agents/process/process.h"
#include "plugin/sdk/clock/clock.h"

namespace {

namespace codex = quorl::plugins::agents_codex::backend;
namespace base = quorl::base;
namespace tools = quorl::plugin::sdk::tools;

// The event name is quoted here, but the item goes in as it stands, so callers must pass finished
// JSON. The newline ends the record, one to a line.
std::string Item(std::string_view event, std::string_view item) {
  return base::Sprintf(R"({"type":%s,"item":%s})", base::JsonString(event), std::string(item)) + "\n";
}

// Turns of reasoning, messages and a tool call with its end, as the program
// writes them in JSON mode.
std::string RecordedStream(size_t bytes, size_t* frames) {
  std::string out = R"({"type":"thread.started","thread_id":"0199a213-81c0-7800-8aa1-bbab2a035a53"})"
                    "\n";
  *frames = 0;
  const std::string words(400, 'w');
  // Filler alone is 4800 bytes a turn (two texts of 400, and 2000 of arguments written twice), so
  // 50 << 20 bytes take fewer than 11,000 turns. The size is tested only before a turn, so the
  // last one is whole.
  for (int turn = 0; out.size() < bytes; ++turn) {
    // JsonString already puts the quotes on, so the id is spliced in below without any.
    const std::string id = base::JsonString("item_" + std::to_string(turn));
    out += R"({"type":"turn.started"})"
           "\n";
    out +=
        Item("item.completed", R"({"id":"r","type":"reasoning","text":"**Planning** the next step )" + words + R"("})");
    out += Item("item.completed",
                R"({"id":"m","type":"agent_message","text":"Some words of the answer. )" + words + R"("})");
    // The start and the end of the call carry the same id and the same full arguments, so the
    // 2000-byte text is in the stream twice per call.
    const std::string args = R"({"path":"notes/n.md","query":"river","text":")" + std::string(2000, 'x') + R"("})";
    out += Item("item.started", R"({"id":)" + id +
                                    R"(,"type":"mcp_tool_call","server":"quorl","tool":"note_write","arguments":)" +
                                    args + R"(,"status":"in_progress"})");
    out += Item("item.completed", R"({"id":)" + id +
                                      R"(,"type":"mcp_tool_call","server":"quorl","tool":"note_write","arguments":)" +
                                      args + R"(,"result":{"content":[]},"status":"completed"})");
    out += Item("item.completed",
                R"({"id":"c","type":"command_execution","command":"ls","aggregated_output":"","status":"completed"})");
    out += R"({"type":"turn.completed","usage":{"input_tokens":1,"cached_input_tokens":0,"output_tokens":1}})"
           "\n";
    *frames += 4;
  }
  return out;
}

// Matches the tool field of the recorded calls, which holds the bare name; the server stands in a
// field of its own.
const std::vector<tools::ToolInfo> kListed = {{.Name = "note_write", .Effect = tools::Effect::kReadWrite}};

void BM_CodexRead(benchmark::State& state) {
  size_t frames = 0;
  const std::string stream = RecordedStream(50u << 20, &frames);
  int64_t sent = 0;
  for (auto _ : state) {
    // Turn and reader are new in each pass, so a pass starts at the first event. sent lives
    // outside the loop and adds up over all passes, as per_frame needs, being worked out over the
    // whole run.
    codex::usecase::task::Turn turn(kListed, [&](const quorl::acp::TaskFrame&) -> base::Result<void> {
      ++sent;
      return base::Ok();
    });
    base::StringReader reader(stream);
    auto scanned = codex::usecase::task::ScanOutput(reader, turn);
    benchmark::DoNotOptimize(scanned);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  // Seconds per frame sent.
  state.counters["per_frame"] =
      benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CodexRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: jq reading and writing each line of the same stream.
void BM_CodexReadJqFloor(benchmark::State& state) {
  if (std::system("command -v jq >/dev/null 2>&1") != 0) {
    state.SkipWithError("jq is not installed");
    return;
  }
  base::testing::TempTree tree;
  size_t frames = 0;
  const std::string stream = RecordedStream(50u << 20, &frames);
  const std::string path = tree.Path("stream.jsonl").string();
  std::ofstream(path, std::ios::binary) << stream;
  const std::string command = "jq -c . < '" + path + "' > /dev/null";
  for (auto _ : state) {
    // The child's work does not show in this process's CPU time, hence the wall time set for this
    // row and for BM_CodexRead beside it.
    if (std::system(command.c_str()) != 0) state.SkipWithError("jq failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_CodexReadJqFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One scenario file for the three rows below: lines is for the bare start, appServer for the model
// list. The file lies in tree's folder, so keep a StandIn alive while a child started with Env may
// still read it.
struct StandIn {
  StandIn() {
    scenario = tree.Path("scenario.json").string();
    std::ofstream(scenario)
        << R"({"lines":[{"type":"turn.started"}],"appServer":{"data":[)"
           R"({"id":"gpt-5","model":"gpt-5","displayName":"GPT-5","isDefault":true,)"
           R"("supportedReasoningEfforts":[{"reasoningEffort":"low"},{"reasoningEffort":"high"}]}]}})";
  }
  std::vector<std::string> Env() const {
    // PATH must be set, since getenv's result goes straight into a std::string, which cannot be
    // made from null.
    return {"PATH=" + std::string(std::getenv("PATH")), "QUORL_STUB_SCENARIO=" + scenario};
  }
  base::testing::TempTree tree;
  std::string scenario;
};

// A warm cache answers from memory.
void BM_CodexModelsWarm(benchmark::State& state) {
  StandIn stand_in;
  // base_env holds stand_in by reference, so stand_in is declared first and destroyed last.
  codex::internal::adapter::codexcli::Models source(
      {.search = {.path = "", .home = stand_in.tree.Path().string()}, .base_env = [&] { return stand_in.Env(); }});
  codex::usecase::modellist::Cache cache(source, quorl::plugin::sdk::clock::System(), /*async=*/false);
  const std::vector<std::string> command = {codex::testing::StubProgram()};
  // The first Get, outside the timing, has to fetch the list, so the loop times only the calls
  // after it. An empty list ends the row, as there would be no answer worth timing.
  if (cache.Get(base::Context::Background(), command).empty()) {
    state.SkipWithError("the stand-in listed no model");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(cache.Get(base::Context::Background(), command));
}
BENCHMARK(BM_CodexModelsWarm)->Unit(benchmark::kMicrosecond);

// A cold list: one application-server exchange with the stand-in.
void BM_CodexModelsCold(benchmark::State& state) {
  StandIn stand_in;
  codex::internal::adapter::codexcli::Models source(
      {.search = {.path = "", .home = stand_in.tree.Path().string()}, .base_env = [&] { return stand_in.Env(); }});
  // List is called on the source itself, with no Cache between. An error and an empty list both
  // count as a failed exchange.
  for (auto _ : state) {
    auto listed = source.List(base::Context::Background(), {codex::testing::StubProgram()});
    if (listed.Err || listed.Models.empty()) state.SkipWithError("the exchange failed");
  }
}
BENCHMARK(BM_CodexModelsCold)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the stand-in started bare to its first line.
void BM_CodexStubFirstLine(benchmark::State& state) {
  StandIn stand_in;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto child = quorl::plugin::agents::process::Start(
        base::Context::Background(),
        {.program = codex::testing::StubProgram(), .args = {"exec", "--json", "-"}, .env = stand_in.Env()});
    if (!child) {
      state.SkipWithError("no start");
      return;
    }
    quorl::plugin::agents::process::LineReader lines((*child)->Output());
    (void)lines.Next();
    // Set before Wait, so the time covers the start and the first line but not the child's exit.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    (void)(*child)->Wait();
  }
}
// Without UseManualTime the value given to SetIterationTime would not be used, and Wait would be
// counted.
BENCHMARK(BM_CodexStubFirstLine)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
