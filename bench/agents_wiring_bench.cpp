// The coding-agent adapter plugins' own cost: "llm.complete" through each
// running plugin program, its stand-in agent answering at once, beside a
// bare start of the same stand-in to its first line (the floor every
// completion pays for its agent process); and the Antigravity adapter's
// private home made and removed for a home of 200 entries.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents-antigravity/backend/internal/adapter/antigravity/antigravity.h"
#include "base/testing/temp_tree.h"
#include "llm/llm.pb.h"
#include "platform/testing/plugin_program.h"
#include "plugin/agents/process/lines.h"
#include "plugin/agents/process/lookpath.h"
#include "plugin/agents/process/process.h"
#include "plugin/agents/testing/program.h"
#include "plugin/agents/testing/testing.h"
#include "plugin/sdk/server/testing/serving.h"

#include "latency.h"

namespace {

namespace base = quorl::base;
namespace fs = std::filesystem;
namespace agents = quorl::plugin::agents;
using nlohmann::json;

struct Adapter {
  const char* program;
  const char* stand_in;
  const char* name;  // on the path
  const char* type;
  std::map<std::string, std::string> fields;
  json scenario;                  // answers "four" at once
  std::vector<std::string> args;  // the bare start's arguments
  std::string input;              // and its standard input
};

// The answer "four" is only in the text delta; the closing result line carries an empty result.
Adapter Claude() {
  const json text = {{"type", "stream_event"},
                     {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "four"}}}}}};
  const json done = {{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", ""}};
  return {QUORL_BENCH_AGENTS_CLAUDE, "claude/claude.js", "claude", "claude-code", {}, {{"lines", {text, done}}},
          {"-p", "--output-format", "stream-json"}, "2+2?"};
}

Adapter Codex() {
  // The outer braces hold objects, not pairs of a key and a value, so nlohmann builds an array of
  // three events from them.
  const json lines = {
      {{"type", "thread.started"}, {"thread_id", "t-1"}},
      {{"type", "item.completed"}, {"item", {{"id", "i0"}, {"type", "agent_message"}, {"text", "four"}}}},
      {{"type", "turn.completed"}, {"usage", {{"input_tokens", 1}, {"cached_input_tokens", 0}, {"output_tokens", 1}}}}};
  return {QUORL_BENCH_AGENTS_CODEX, "codex/codex.js", "codex", "codex", {}, {{"lines", lines}},
          {"exec", "--json", "-"}, "2+2?"};
}

Adapter Antigravity() {
  const json lines = {
      {{"event", "step_update"}, {"step_update", {{"step_type", "agent_response"}, {"text_delta", "four"}}}},
      {{"event", "result"}, {"result", {{"status", "success"}}}}};
  // The empty model list is written json::array() because nlohmann does not read empty braces as
  // an empty array. The input is one JSON message closed by a newline.
  return {QUORL_BENCH_AGENTS_ANTIGRAVITY, "antigravity/antigravity.js", "agy", "antigravity", {},
          {{"lines", lines}, {"models", json::array()}},
          {"--print=", "--input-format", "stream-json", "--output-format", "stream-json"},
          R"({"event":"user","message":{"content":"2+2?"}})"
          "\n"};
}

Adapter Acp() {
  const json chunk = {
      {"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "four"}}}}}};
  // This bare start has no arguments. Its input is instead the JSON-RPC initialize request, the
  // message that opens an ACP connection.
  return {QUORL_BENCH_AGENTS_ACP, "acp/acp.js", "gemini", "acp", {{"program", "gemini"}},
          {{"prompts", {json::array({chunk, {{"stop", "end_turn"}}})}}}, {},
          R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{}}})"
          "\n"};
}

// The adapter's program running over a fixture home with its stand-in on
// the path, beside the same stand-in started bare.
void BM_AgentComplete(benchmark::State& state, Adapter adapter) {
  // Holds the home, the temporary folder, the cache and the scenario. It is declared before the
  // program so that the files are removed only after the program object is gone.
  base::testing::TempTree tree;
  const std::string root = tree.Path().string(), home = root + "/home", scenario = root + "/scenario.json";
  fs::create_directories(home + "/bin");
  fs::create_directories(root + "/tmp");
  fs::create_symlink(agents::testing::StandIn(adapter.stand_in), home + "/bin/" + adapter.name);
  // The unnamed stream is destroyed at the end of the statement, so the scenario is written out
  // and closed before a process can read it.
  std::ofstream(scenario) << adapter.scenario.dump();
  // The plugin program and the bare start get this same environment, and with it the same
  // scenario. Its path is set under two variable names so that one set-up serves all four
  // adapters.
  const std::vector<std::string> env = agents::testing::ProgramEnvironment(
      {home + "/bin"}, home, root + "/tmp",
      {"QUORL_STUB_SCENARIO=" + scenario, "QUORL_ACP_SCENARIO=" + scenario, "QUORL_PLUGIN_CACHE_DIR=" + root + "/cache"});
  quorl::platform::testing::PluginProgram program(adapter.program, env);
  // Started once, before the rounds, so the plugin's own start is not part of a completion's time.
  if (!program.Start(quorl::plugin::sdk::server::testing::kToken)) {
    state.SkipWithError("the plugin did not start");
    return;
  }
  ::quorl::v1::ProviderCall call;
  call.set_connection_id("row-1");
  call.set_type(adapter.type);
  for (const auto& [key, value] : adapter.fields) (*call.mutable_fields())[key] = value;
  ::quorl::llm::CompleteRequest complete;
  complete.add_messages()->set_text("2+2?");
  const std::string payload = complete.SerializeAsString();
  // The bare start runs node with the script as its first argument, not through the link in
  // home/bin.
  auto node = agents::process::LookPath("node");
  if (!node) {
    state.SkipWithError("no node");
    return;
  }
  // For Claude this gives: node, the script, -p, --output-format, stream-json.
  std::vector<std::string> args = {agents::testing::StandIn(adapter.stand_in)};
  args.insert(args.end(), adapter.args.begin(), adapter.args.end());

  // The first callable is the completion through the plugin, the second the floor it is compared
  // with.
  quorl::bench::RunPaired(
      state,
      [&]() -> base::Result<void> {
        auto answered = agents::testing::CallProvider(program.Url(), "llm.complete", payload, call);
        if (!answered.done) return base::Fail(base::NewError("no answer: " + answered.err));
        return base::Ok();
      },
      [&]() -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(auto child, agents::process::Start(base::Context::Background(),
                                                                  {.program = *node, .args = args, .env = env,
                                                                   .input = adapter.input, .keep_stderr = false}));
        agents::process::LineReader lines(child->Output());
        // One line is enough: the floor ends at the agent's first output. The child is then killed
        // and waited for within the round, so that no process piles up over the rounds.
        auto first = lines.Next();
        (void)child->Kill();
        (void)child->Wait();
        // Tested only after the kill, so the child is gone on the failing path too. The first half
        // catches a failed read, the second an output that ended without a line.
        if (!first || !*first) return base::Fail(base::NewError("the stand-in wrote no line"));
        return base::Ok();
      });
  (void)program.Stop();
}
// Real time is used because the work happens in other processes, whose CPU time the benchmark's
// default clock does not count.
BENCHMARK_CAPTURE(BM_AgentComplete, claude, Claude())->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK_CAPTURE(BM_AgentComplete, codex, Codex())->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK_CAPTURE(BM_AgentComplete, antigravity, Antigravity())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);
BENCHMARK_CAPTURE(BM_AgentComplete, acp, Acp())->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

// The private home of one Antigravity task, made and removed, for a user
// home of 200 entries (its .gemini among them, with a configuration of two
// servers).
void BM_AntigravityPrivateHome(benchmark::State& state) {
  namespace adapter = quorl::plugins::agents_antigravity::backend::internal::adapter::antigravity;
  base::testing::TempTree tree;
  const std::string root = tree.Path().string(), home = root + "/home";
  fs::create_directories(home + "/.gemini/config");
  fs::create_directories(root + "/tmp");
  // One server already bears the name "quorl" with another address than the run's ToolsURL; the
  // other entry is unrelated to it.
  std::ofstream(home + "/.gemini/config/mcp_config.json")
      << R"({"mcpServers":{"quorl":{"serverUrl":"http://old"},"other":{"command":"x"}}})";
  // These 190 files, the 9 folders below and .gemini make the 200 entries.
  for (int i = 0; i < 190; ++i) std::ofstream(home + "/file-" + std::to_string(i)) << "x\n";
  for (int i = 0; i < 9; ++i) fs::create_directories(home + "/folder-" + std::to_string(i));
  adapter::CLI cli({.home = home, .temp_root = root + "/tmp", .env = {"PATH=/usr/bin:/bin"}});
  adapter::ports::Run run{.Prompt = "go",
                          .ToolsURL = "http://127.0.0.1:1/mcp",
                          .ToolsToken = std::string(64, 'a')};
  quorl::bench::RunTimed(state, [&]() -> base::Result<void> {
    // The command is made but not started, so /bin/true does not run and a round holds only the
    // making and the removal of the home.
    QUORL_ASSIGN_OR_RETURN(adapter::ports::Command command, cli.MakeTaskCommand("/bin/true", run));
    // Without a Release the round would time the making alone, so an empty one counts as a
    // failure.
    if (!command.Release) return base::Fail(base::NewError("nothing to release"));
    // Its result is the round's result: a removal that fails makes the round fail.
    return command.Release();
  });
}
BENCHMARK(BM_AntigravityPrivateHome)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
