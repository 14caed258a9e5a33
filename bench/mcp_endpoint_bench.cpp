// The per-task MCP endpoint: one tools/call of an echo tool over loopback
// (initialize once, then calls on the session), beside calling the same
// Invoke in process, which is the floor; the gap is our MCP and HTTP cost.
// And Close of an endpoint with no request running.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

void BM_McpEndpointToolsCall(benchmark::State& state) {
  auto served = mcpendpoint::Server().Serve(Context::Background(), EchoTool(), Echo);
  if (!served) {
    state.SkipWithError(served.error().Message().c_str());
    return;
  }
  quorl::shared::mcp::testing::Client client((*served)->GetURL(), (*served)->GetToken());
  client.Initialize();
  const nlohmann::json arguments = {{"text", "hello"}};
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = client.CallTool("echo", arguments);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (answer["result"]["isError"] != false) state.SkipWithError("the call failed");
    benchmark::DoNotOptimize(answer);
  }
  Percentiles(state, micros);
  (void)(*served)->Close(Context::Background());
}
BENCHMARK(BM_McpEndpointToolsCall)->UseRealTime();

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
