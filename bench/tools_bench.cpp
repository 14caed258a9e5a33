// The tool framework's own cost per call: CallTool of a 200-byte argument
// set (check, decode, run, encode) against a bare nlohmann parse and dump of
// the same bytes, and a 1 MiB string argument in MB/s against the same
// floor, in the same run; readInteger per literal and for 1000 digits.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "plugin/sdk/tools/check.h"
#include "plugin/sdk/tools/testing/sample_tools.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::bench {
namespace {

namespace tools = plugin::sdk::tools;

// About 200 bytes, as agents send for a link check.
const std::string kArguments =
    R"({"links":[{"from":"Notes/Topic.md","fingerprint":"f1c2","address":"Notes/Other.md","role":"see"}],)"
    R"("range":[1,20],"labels":{"kind":"draft"},"i8":7,"u32":4000,"wait":2.5,"dry_run":true})";

v1::CallToolRequest Request(std::string name, std::string arguments) {
  v1::CallToolRequest request;
  request.set_name(std::move(name));
  request.set_arguments(std::move(arguments));
  return request;
}

void BM_ToolsCallTool200Bytes(benchmark::State& state) {
  auto registry = tools::testing::SampleRegistry();
  const auto request = Request("link_check", kArguments);
  for (auto _ : state) benchmark::DoNotOptimize(registry->Answer(base::Context::Background(), request));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kArguments.size()));
}
BENCHMARK(BM_ToolsCallTool200Bytes);

void BM_ToolsFloorParseDump200Bytes(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(kArguments).dump());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kArguments.size()));
}
BENCHMARK(BM_ToolsFloorParseDump200Bytes);

std::string MebibyteArguments() {
  return R"({"path":")" + std::string(1 << 20, 'x') + R"("})";
}

void BM_ToolsCallTool1MiBString(benchmark::State& state) {
  auto registry = tools::testing::SampleRegistry();
  const auto request = Request("note_read", MebibyteArguments());
  for (auto _ : state) benchmark::DoNotOptimize(registry->Answer(base::Context::Background(), request));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(request.arguments().size()));
}
BENCHMARK(BM_ToolsCallTool1MiBString);

void BM_ToolsFloorParseDump1MiBString(benchmark::State& state) {
  const std::string arguments = MebibyteArguments();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(arguments).dump());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(arguments.size()));
}
BENCHMARK(BM_ToolsFloorParseDump1MiBString);

void BM_ToolsReadIntegerLiteral(benchmark::State& state) {
  const char* literals[] = {"42", "1e1", "3.0", "-12.50e1", "2.5"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(tools::ReadInteger(literals[i++ % 5]));
}
BENCHMARK(BM_ToolsReadIntegerLiteral);

void BM_ToolsReadInteger1000Digits(benchmark::State& state) {
  const std::string literal = "1" + std::string(999, '7') + ".000e0";
  for (auto _ : state) benchmark::DoNotOptimize(tools::ReadInteger(literal));
}
BENCHMARK(BM_ToolsReadInteger1000Digits)->Unit(benchmark::kMicrosecond);

// The exact comparison of a 1000-digit integer with a limit: the bounded
// worst case of a number check.
void BM_ToolsCheck1000DigitLimit(benchmark::State& state) {
  tools::Schema schema;
  schema.types = {"integer"};
  schema.single_type = true;
  schema.maximum = 127;
  const std::string literal(1000, '9');
  for (auto _ : state) {
    benchmark::DoNotOptimize(tools::NormalizeValue(&schema, tools::Value{tools::Value::Number{literal}}, "n"));
  }
}
BENCHMARK(BM_ToolsCheck1000DigitLimit)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorl::bench
