// The per-task MCP endpoint: one tools/call of an echo tool over loopback
// (initialize once, then calls on the session), beside calling the same
// Invoke in process, which is the floor; the gap is our MCP and HTTP cost.
// The published TypeScript MCP server beside them, timed by the same client.
// And Close of an endpoint with no request running.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "plugin/sdk/mcpendpoint/mcpendpoint.h"
#include "shared/mcp/testing/client.h"

namespace {

namespace tools = quorl::plugin::sdk::tools;
namespace mcpendpoint = quorl::plugin::sdk::mcpendpoint;
using quorl::base::Context;
using quorl::base::Result;

Result<tools::CallResponse> Echo(const Context&, std::string_view, std::string_view arguments) {
  return tools::CallResponse{.Result = tools::CallResult{.Structured = std::string(arguments)}};
}

std::vector<tools::ToolInfo> EchoTool() {
  return {{.Name = "echo", .InputSchema = R"({"type":"object"})", .Effect = tools::Effect::kReadOnly}};
}

// p50 and p99 of the iterations' times, in microseconds.
void Percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// Times one echo call an iteration through the client, each reported by its
// percentiles; an answer that is not a successful result fails the run.
void TimeEchoCalls(benchmark::State& state, quorl::shared::mcp::testing::Client& client) {
  const nlohmann::json arguments = {{"text", "hello"}};
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = client.CallTool("echo", arguments);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!answer.contains("result") || answer["result"].value("isError", false)) state.SkipWithError("the call failed");
    benchmark::DoNotOptimize(answer);
  }
  Percentiles(state, micros);
}

void BM_McpEndpointToolsCall(benchmark::State& state) {
  auto served = mcpendpoint::Server().Serve(Context::Background(), EchoTool(), Echo);
  if (!served) {
    state.SkipWithError(served.error().Message().c_str());
    return;
  }
  quorl::shared::mcp::testing::Client client((*served)->GetURL(), (*served)->GetToken());
  client.Initialize();
  TimeEchoCalls(state, client);
  (void)(*served)->Close(Context::Background());
}
BENCHMARK(BM_McpEndpointToolsCall)->UseRealTime();

// The published TypeScript McpServer with its streamable HTTP transport,
// serving an equivalent echo tool, timed by the same client.
void BM_McpOfficialServerToolsCall(benchmark::State& state) {
  if (std::string(QUORL_BENCH_NODE).empty()) return state.SkipWithError("no node");
  quorl::platform::SpawnOptions options;
  options.program = QUORL_BENCH_NODE;
  options.args = {std::string(QUORL_SOURCE_DIR) + "/libs/shared/mcp/testing/sdkclient/echo_server.mjs"};
  auto server = quorl::platform::Spawn(options);
  if (!server) return state.SkipWithError(server.error().Message().c_str());
  std::string line;
  for (char c = 0;;) {
    auto n = server->stdout_reader.Read(&c, 1);
    if (!n || *n == 0) return state.SkipWithError("the server ended before it listened (run scripts/setup)");
    if (c == '\n') break;
    line += c;
  }
  quorl::shared::mcp::testing::Client client("http://127.0.0.1:" + line.substr(line.find('=') + 1) + "/mcp", "");
  client.Initialize();
  TimeEchoCalls(state, client);
  (void)server->stdin_writer.Close();
  (void)server->process->Wait(Context::Background());
}
BENCHMARK(BM_McpOfficialServerToolsCall)->UseRealTime();

void BM_McpInvokeInProcess(benchmark::State& state) {
  mcpendpoint::Invoke invoke = Echo;
  const std::string arguments = R"({"text":"hello"})";
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = invoke(Context::Background(), "echo", arguments);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(answer);
  }
  Percentiles(state, micros);
}
BENCHMARK(BM_McpInvokeInProcess);

void BM_McpEndpointCloseIdle(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto served = mcpendpoint::Server().Serve(Context::Background(), EchoTool(), Echo);
    if (!served) {
      state.SkipWithError(served.error().Message().c_str());
      return;
    }
    state.ResumeTiming();
    (void)(*served)->Close(Context::Background());
  }
}
BENCHMARK(BM_McpEndpointCloseIdle)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
