// The model connection plugin against the fake OpenAI-compatible service.
// A streamed chat of 10,000 deltas from the fake service through the running
// plugin (its own process) and the fake host's connection service to the
// caller's frame loop, beside curl -N reading the same stream straight from
// the fake service (the floor): time to the first frame (first byte for
// curl), at the caller and as the fake host receives it from its call to
// the plugin on ("host_first_frame_ms"), and deltas per second. And pooled
// completions on keep-alive through the plugin's gateway, with the
// connections opened per 100 requests after warm-up, beside one curl sending
// the same requests over one connection.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "connections-llm/backend/internal/adapter/openaiapi/gateway.h"
#include "connections-llm/backend/testing/fakeopenai/fakeopenai.h"
#include "platform/process.h"
#include "platform/testing/plugin_program.h"
#include "plugin/sdk/connection/client.h"
#include "plugin/sdk/contracts/llm/llm.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/host.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/connections.h"
#include "shared/protocol/connect/curl_client.h"

namespace {

namespace fake = quorl::plugins::connections_llm::backend::testing::fakeopenai;
namespace openaiapi = quorl::plugins::connections_llm::backend::internal::adapter::openaiapi;
namespace messages = quorl::plugins::connections_llm::backend::domain::messages;
namespace connection = quorl::plugin::sdk::connection;
namespace llm = quorl::plugin::sdk::contracts::llm;
namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace serving = quorl::plugin::sdk::server::testing;
using quorl::base::Context;
using Clock = std::chrono::steady_clock;

constexpr int kDeltas = 10000;
constexpr char kDelta[] = "data: {\"choices\":[{\"delta\":{\"content\":\"tok \"}}]}\n\n";
constexpr char kBody[] = R"({"model":"m1","stream":true,"messages":[{"role":"user","content":"hi"}]})";

fake::Scenario TenThousandDeltas() {
  return fake::Stream({fake::Write(kDelta, kDeltas), fake::Data(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})")});
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// pause: a wait before each timed chat, long enough for every server on the
// way to have handed its kept connection back to its I/O threads, as between
// a user's chats (0: chats back to back).
void StreamedChatThroughThePlugin(benchmark::State& state, std::chrono::milliseconds pause) {
  auto started = fake::FakeOpenAI::Start();
  if (!started) return state.SkipWithError(started.error().Message().c_str());
  auto& openai = **started;
  openai.SetDefault("/v1/chat/completions", TenThousandDeltas());
  serving::StandInHost log;
  quorl::platform::testing::PluginProgram program(
      QUORL_BENCH_CONNECTIONS_LLM, quorl::plugin::sdk::server::hostcall::GetChildEnvironment(),
      {"QUORL_HOST_PORT=" + log.Port(), std::string("QUORL_PLUGIN_TOKEN=") + serving::kToken});
  if (!program.Start(serving::kToken)) return state.SkipWithError("the plugin did not start");
  // The host's own wait for the plugin's first frame, from its call on: the
  // frame as the host's receiver has it, without the caller's hop to the host.
  std::atomic<int64_t> host_first_ns{0};
  fakehost::ConnectionHostOptions options{.provider_url = program.Url(), .provider_token = serving::kToken};
  options.on_first_data = [&](Clock::duration waited) {
    host_first_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count();
  };
  options.rows["llm.chat"] = {fakehost::ConnectionRow{.id = "c1", .name = "local", .type = "openai-compatible",
                                                      .options = {{"model", "m1"}},
                                                      .fields = {{"baseUrl", openai.BaseUrl() + "/v1"}}}};
  fakehost::ConnectionHost host(options);
  if (!host.Listen()) return state.SkipWithError("the fake host did not listen");
  auto client = connection::NewClient(quorl::shared::protocol::connect::NewCurlClient(), host.BaseUrl(), "token-1");
  ::quorl::llm::ChatRequest chat;
  chat.add_messages()->set_text("hi");
  // Warm-up: one chat before the timed ones, so that they time a running
  // plugin's chats (connections and server threads in place), not its first.
  {
    auto warm = llm::Chat(Context::Background(), *client, chat, connection::Priority::kInteractive);
    if (!warm) return state.SkipWithError(warm.error().Message().c_str());
    while (warm->Next()) {
    }
    if (warm->Err()) return state.SkipWithError(warm->Err().Message().c_str());
    (void)warm->Close();
  }
  double first = 0, total = 0;
  int64_t deltas = 0;
  host_first_ns = 0;  // the warm-up's frame is in; it is not timed
  for (auto _ : state) {
    if (pause.count() > 0) {
      state.PauseTiming();
      std::this_thread::sleep_for(pause);
      state.ResumeTiming();
    }
    const auto begin = Clock::now();
    auto stream = llm::Chat(Context::Background(), *client, chat, connection::Priority::kInteractive);
    if (!stream) return state.SkipWithError(stream.error().Message().c_str());
    int got = 0;
    while (stream->Next()) {
      if (got++ == 0) first += Ms(Clock::now() - begin);
    }
    if (stream->Err()) return state.SkipWithError(stream->Err().Message().c_str());
    (void)stream->Close();
    total += Ms(Clock::now() - begin);
    if (got != kDeltas) return state.SkipWithError("a delta was lost");
    deltas += got;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["first_frame_ms"] = first / n;
  state.counters["host_first_frame_ms"] = static_cast<double>(host_first_ns.load()) / 1e6 / n;
  state.counters["deltas_per_s"] = static_cast<double>(deltas) / (total / 1000.0);
}
void BM_LlmStreamedChatThroughThePlugin(benchmark::State& state) {
  StreamedChatThroughThePlugin(state, std::chrono::milliseconds(0));
}
BENCHMARK(BM_LlmStreamedChatThroughThePlugin)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same after each connection on the way sat idle: the request heads are
// then read where the I/O threads wake for them.
void BM_LlmStreamedChatAfterIdleThroughThePlugin(benchmark::State& state) {
  StreamedChatThroughThePlugin(state, std::chrono::milliseconds(20));
}
BENCHMARK(BM_LlmStreamedChatAfterIdleThroughThePlugin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LlmStreamedChatCurlFloor(benchmark::State& state) {
  auto started = fake::FakeOpenAI::Start();
  if (!started) return state.SkipWithError(started.error().Message().c_str());
  auto& openai = **started;
  openai.SetDefault("/v1/chat/completions", TenThousandDeltas());
  double first = 0, total = 0;
  for (auto _ : state) {
    quorl::platform::SpawnOptions options;
    options.program = "/usr/bin/curl";
    // curl's own clock, from its request on: its process start is not counted.
    options.args = {"-N", "-s", "-H", "Content-Type: application/json", "-d", kBody,
                    "-w", "\n%{time_starttransfer} %{time_total}", openai.BaseUrl() + "/v1/chat/completions"};
    auto curl = quorl::platform::Spawn(options);
    if (!curl) return state.SkipWithError(curl.error().Message().c_str());
    auto out = curl->stdout_reader.ReadAll();
    (void)curl->process->Wait(Context::Background());
    if (!out) return state.SkipWithError(out.error().Message().c_str());
    const size_t at = out->rfind('\n');
    double starttransfer = 0, whole = 0;
    if (at == std::string::npos || std::sscanf(out->c_str() + at + 1, "%lf %lf", &starttransfer, &whole) != 2) {
      return state.SkipWithError("curl gave no times");
    }
    first += starttransfer * 1000.0;
    total += whole * 1000.0;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["first_byte_ms"] = first / n;
  state.counters["deltas_per_s"] = kDeltas * n / (total / 1000.0);
  state.SetLabel("curl -N, by its own clock");
}
BENCHMARK(BM_LlmStreamedChatCurlFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LlmPooledCompletions(benchmark::State& state) {
  auto started = fake::FakeOpenAI::Start();
  if (!started) return state.SkipWithError(started.error().Message().c_str());
  auto& openai = **started;
  openai.SetDefault("/v1/chat/completions", fake::Json(R"({"choices":[{"message":{"content":"done"}}]})"));
  quorl::base::RealClock clock;
  auto gateway = openaiapi::Gateway::New(clock);
  if (!gateway) return state.SkipWithError(gateway.error().Message().c_str());
  messages::Call call;
  call.ConnectionID = "c1";
  call.Type = "openai-compatible";
  call.Fields["baseUrl"] = openai.BaseUrl() + "/v1";
  call.Options = {{"model", "m1"}};
  messages::CompleteRequest request;
  request.Messages = {{"user", "hi"}};
  const auto limit = std::chrono::seconds(30);
  // Warm-up: the first request opens the connection.
  if (auto warm = (*gateway)->Complete(Context::Background(), call, limit, request); !warm) {
    return state.SkipWithError(warm.error().Message().c_str());
  }
  const auto [general, loopback] = (*gateway)->Connects();
  for (auto _ : state) {
    auto done = (*gateway)->Complete(Context::Background(), call, limit, request);
    if (!done) return state.SkipWithError(done.error().Message().c_str());
  }
  const auto [general2, loopback2] = (*gateway)->Connects();
  state.counters["new_connections_per_100"] =
      100.0 * static_cast<double>(general2 + loopback2 - general - loopback) / static_cast<double>(state.iterations());
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LlmPooledCompletions)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LlmPooledCompletionsCurlFloor(benchmark::State& state) {
  auto started = fake::FakeOpenAI::Start();
  if (!started) return state.SkipWithError(started.error().Message().c_str());
  auto& openai = **started;
  openai.SetDefault("/v1/chat/completions", fake::Json(R"({"choices":[{"message":{"content":"done"}}]})"));
  constexpr int kRequests = 200;
  quorl::platform::SpawnOptions options;
  options.program = "/usr/bin/curl";
  options.args = {"-s", "-H", "Content-Type: application/json", "-d",
                  R"({"model":"m1","messages":[{"role":"user","content":"hi"}]})"};
  for (int i = 0; i < kRequests; ++i) options.args.push_back(openai.BaseUrl() + "/v1/chat/completions");
  for (auto _ : state) {
    auto curl = quorl::platform::Spawn(options);
    if (!curl) return state.SkipWithError(curl.error().Message().c_str());
    char buffer[65536];
    for (;;) {
      auto n = curl->stdout_reader.Read(buffer, sizeof buffer);
      if (!n || *n == 0) break;
    }
    (void)curl->process->Wait(Context::Background());
  }
  state.counters["requests_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRequests, benchmark::Counter::kIsRate);
  state.SetLabel("one curl, one connection, 200 requests a round");
}
BENCHMARK(BM_LlmPooledCompletionsCurlFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
