// The Claude adapter: the stream parser and task frames over a recorded
// 50 MB stream beside `jq -c .` of the same file (a JSON-lines floor), one
// growing line to show the cost stays linear, and a task's start to its
// first frame with the stand-in program beside a bare start of that program
// to its first line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agents-claude/backend/internal/adapter/process/process.h"
#include "agents-claude/backend/internal/adapter/toolconfig/toolconfig.h"
#include "agents-claude/backend/testing/fakes.h"
#include "agents-claude/backend/usecase/task/runner.h"
#include "agents-claude/backend/usecase/task/turn.h"
#include "base/format.h"
#include "base/io.h"
#include "base/json.h"
#include "base/testing/temp_tree.h"
#include "plugin/agents/process/lines.h"
#include "plugin/agents/process/process.h"
#include "plugin/agents/runner/runner.h"

namespace {

namespace claude = quorl::plugins::agents_claude::backend;
namespace base = quorl::base;
namespace tools = quorl::plugin::sdk::tools;

// Builds one newline-ended record of the stream. JsonString quotes and escapes all three parts,
// which the tool input needs: its pieces are cut from JSON text and hold bare quotes that would
// otherwise end the string early. The key goes with the type: text, thinking or partial_json.
std::string Delta(std::string_view type, std::string_view key, std::string_view value) {
  return base::Sprintf(R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":%s,%s:%s}}})",
                       base::JsonString(type), base::JsonString(key), base::JsonString(value)) +
         "\n";
}

// A recorded-like stream: turns of text deltas, a thought, a streamed write
// tool call with its input in pieces, its result, the finished assistant
// message repeated as the program writes it.
std::string RecordedStream(size_t bytes, size_t* frames) {
  std::string out = R"({"type":"system","subtype":"init","session_id":"s","mcp_servers":[{"name":"quorl","status":"connected"}]})" "\n";
  *frames = 0;
  // The size is checked only between turns, so the stream ends on a whole turn and passes the 50
  // << 20 bytes asked for below by less than one turn.
  for (int turn = 0; out.size() < bytes; ++turn) {
    for (int i = 0; i < 40; ++i) out += Delta("text_delta", "text", "Some words of the answer, streamed as they come. ");
    out += Delta("thinking_delta", "thinking", "Thinking about the next step of the plan.");
    // The same id goes into the tool_use block and the later tool_result, tying the result to its
    // call; a new one each turn keeps the calls apart.
    const std::string id = "tu" + std::to_string(turn);
    out += R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","id":")" + id +
           R"(","name":"mcp__quorl__note_write","input":{}}}})" "\n";
    // The input is 29 bytes of opening, 2000 of filler and 2 of closing, 2031 in all. Cut by 80,
    // that makes 26 deltas, the last of 31 bytes, since substr stops at the end of the string. No
    // piece is valid JSON by itself; only the pieces joined in order are.
    const std::string input = R"({"path":"notes/n.md","text":")" + std::string(2000, 'w') + R"("})";
    for (size_t at = 0; at < input.size(); at += 80) out += Delta("input_json_delta", "partial_json", input.substr(at, 80));
    out += R"({"type":"stream_event","event":{"type":"content_block_stop"}})" "\n";
    out += R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":")" + id + R"("}]}})" "\n";
    out += R"({"type":"assistant","message":{"content":[{"type":"text","text":"the whole message again"}]}})" "\n";
    *frames += 40 + 1 + 1 + 10 + 1 + 1;  // text, thought, call, previews, update, result
  }
  return out;
}

const std::vector<tools::ToolInfo> kListed = {{.Name = "note_write", .Effect = tools::Effect::kReadWrite}};

void BM_ClaudeParse(benchmark::State& state) {
  size_t frames = 0;
  const std::string stream = RecordedStream(50u << 20, &frames);
  int64_t sent = 0;
  for (auto _ : state) {
    // A Turn and a reader are made anew for each pass, so every pass parses from the first byte
    // with nothing left in them from the one before. The sink only counts, which keeps any
    // encoding or sending of frames by a receiver out of the time.
    claude::usecase::task::Turn turn(kListed, [&](const quorl::acp::TaskFrame&) -> base::Result<void> {
      ++sent;
      return base::Ok();
    });
    base::StringReader reader(stream);
    auto parsed = claude::stream::Parse(base::Context::Background(), reader, turn, {});
    benchmark::DoNotOptimize(parsed);
  }
  // Bytes add up over all iterations, and so does sent, which the counter below sets against the
  // time of the whole run. kIsRate makes it frames per second and kInvert turns that over: 1000
  // frames in 2 s show as 0.002.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  // Seconds per frame sent.
  state.counters["per_frame"] =
      benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Wall time, to match the jq row, whose work is done in a child process that this process's CPU
// time would miss.
BENCHMARK(BM_ClaudeParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: jq reading and writing each line of the same stream.
void BM_ClaudeParseJqFloor(benchmark::State& state) {
  if (std::system("command -v jq >/dev/null 2>&1") != 0) {
    state.SkipWithError("jq is not installed");
    return;
  }
  base::testing::TempTree tree;
  size_t frames = 0;
  const std::string stream = RecordedStream(50u << 20, &frames);
  const std::string path = tree.Path("stream.jsonl").string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before jq opens it.
  std::ofstream(path, std::ios::binary) << stream;
  const std::string command = "jq -c . < '" + path + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("jq failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ClaudeParseJqFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One text delta of n bytes: the time grows with n, not n squared.
void BM_ClaudeParseLongLine(benchmark::State& state) {
  // The filler needs no escaping, so the line is range(0) bytes plus a fixed envelope.
  const std::string line = Delta("text_delta", "text", std::string(static_cast<size_t>(state.range(0)), 'z'));
  claude::usecase::task::Collector collector;
  for (auto _ : state) {
    base::StringReader reader(line);
    auto parsed = claude::stream::Parse(base::Context::Background(), reader, collector, {});
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
  // Complexity() below fits the times against this n.
  state.SetComplexityN(state.range(0));
}
// Runs 512 KiB, 1 MiB, 2 MiB and 4 MiB and fits the times to a straight line. Doubling n should
// about double the time; a parser that went over the line from its start again for each chunk read
// would take about four times as long, and the fit's RMS would rise.
BENCHMARK(BM_ClaudeParseLongLine)->RangeMultiplier(2)->Range(512 << 10, 4 << 20)->Complexity(benchmark::oN);

// A task's start to its first frame through the runner and the stand-in program.
void BM_ClaudeTaskFirstFrame(benchmark::State& state) {
  base::testing::TempTree tree;
  const std::string root = tree.Path().string();
  std::filesystem::create_directories(root + "/tmp");
  const std::string scenario = root + "/scenario.json";
  std::ofstream(scenario) << R"({"lines":[{"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"hi"}}},{"type":"result","subtype":"success"}]})";
  claude::domain::settings::Settings settings;
  claude::testing::FixedFinder finder(claude::testing::StubProgram());
  claude::testing::PassReasoning reasoning;
  claude::internal::adapter::process::Launcher launcher;
  claude::internal::adapter::toolconfig::Files files({.temp_root = root + "/tmp"});
  claude::testing::FixedEnvironment env({"PATH=" + std::string(std::getenv("PATH")), "QUORL_STUB_SCENARIO=" + scenario});
  claude::testing::LoopbackToolServer server;
  quorl::plugin::agents::runner::Folders folders("quorl-claude-*", root + "/tmp");
  // The runner is given pointers to the locals above and is declared after them, so it is
  // destroyed first. Keep that order when adding a part.
  auto runner = claude::usecase::task::Runner::New({.Settings = &settings, .Finder = &finder, .Reasoning = &reasoning,
                                                    .Launcher = &launcher, .ToolConfig = &files, .Environment = &env,
                                                    .ToolServer = &server, .TempDirs = &folders});
  if (!runner) {
    state.SkipWithError("no runner");
    return;
  }
  quorl::acp::TaskRequest request;
  request.set_prompt("hello");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    double first = 0;
    auto done = (*runner)->RunTask(base::Context::Background(), {}, request, [&](const quorl::acp::TaskFrame&) -> base::Result<void> {
      // Only the first frame sets the time; zero marks that none has come yet. Later frames and
      // the end of the task fall outside the measurement, though the pass still waits for RunTask
      // to return.
      if (first == 0) first = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return base::Ok();
    });
    if (!done) state.SkipWithError("the task failed");
    // In seconds, whatever unit the row is shown in; UseManualTime below makes the library count
    // this value in place of its own clock.
    state.SetIterationTime(first);
  }
  (void)(*runner)->Close();
}
BENCHMARK(BM_ClaudeTaskFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime();

// The floor: the stand-in program started bare to its first line.
void BM_ClaudeStubFirstLine(benchmark::State& state) {
  base::testing::TempTree tree;
  const std::string scenario = tree.Path("scenario.json").string();
  std::ofstream(scenario) << R"({"lines":[{"type":"result","subtype":"success"}]})";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto child = quorl::plugin::agents::process::Start(
        base::Context::Background(),
        {.program = claude::testing::StubProgram(),
         .env = {"PATH=" + std::string(std::getenv("PATH")), "QUORL_STUB_SCENARIO=" + scenario}});
    if (!child) {
      state.SkipWithError("no start");
      return;
    }
    quorl::plugin::agents::process::LineReader lines((*child)->Output());
    (void)lines.Next();
    // Taken before Wait, so the child's exit is not counted, just as the task row stops at its
    // first frame.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    (void)(*child)->Wait();
  }
}
BENCHMARK(BM_ClaudeStubFirstLine)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
