// The query parser end to end and the CEL parser alone, on a query of about
// 100 bytes and one of 16 KiB, beside @bufbuild/cel's parse of the same texts
// (timed by a Node script this benchmark starts; shown as the counter
// bufbuild_us). Also: an environment from the built-in catalog, and the
// diagnosis of a refused 16 KiB text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "core/kernel/adapter/celquery/parser.h"
#include "core/kernel/adapter/celquery/steps.h"
#include "core/kernel/domain/searchquery/catalog.h"
#include "shared/cel/parser.h"

namespace {

namespace sq = quorl::core::kernel::domain::searchquery;
namespace celquery = quorl::core::kernel::adapter::celquery;
namespace cel = quorl::shared::cel;

// Built once and returned by reference, so calling it inside a timed loop costs next to nothing.
const std::string& ShortQuery() {
  static const std::string q =
      "(words(\"river delta\") && kind in [\"pdf\", \"epub\"] && modified >= date(\"2026-01-01\")).top(20)";
  return q;
}

const std::string& LongQuery() {
  static const std::string q = [] {
    std::string out = "(words(\"start\")";
    int i = 0;
    // Stops within 80 bytes of 16 KiB. A term adds about 21 bytes and the ending 9, so the text
    // stays below the 16,384 limit given to the parsers.
    while (out.size() < 16 * 1024 - 80) {
      // Every third term is joined with || and the others with &&, so the parser has to sort out
      // precedence throughout.
      out += (i % 3 == 0 ? " || " : " && ") + std::string("words(\"term ") + std::to_string(i) + "\")";
      ++i;
    }
    return out + ").top(10)";
  }();
  return q;
}

const std::string& RefusedQuery() {
  // The # is no CEL token, so the text is refused. At 13 bytes a piece it ends at 16,354 bytes,
  // below the length limit, so the refusal comes from the content and not the size.
  static const std::string q = [] {
    std::string out;
    while (out.size() < 16 * 1024 - 32) out += "words(\"a\") # ";
    return out;
  }();
  return q;
}

// Mean microseconds of @bufbuild/cel's parse per text; empty when Node or the
// package is missing.
std::map<std::string, double> PeerTimes() {
  // Node is started once, at the first request, and the later benchmarks reuse the result.
  static const std::map<std::string, double> times = [] {
    std::map<std::string, double> out;
    // The order counts: output line i is taken as the time of texts[i].
    const std::vector<std::string> texts = {ShortQuery(), LongQuery()};
    const std::string in = std::string(QUORL_BENCH_BINARY_DIR) + "/cel_parse_peer_in.json";
    // The stream closes at the end of this statement, so the file is complete before Node opens
    // it.
    std::ofstream(in) << nlohmann::json(texts).dump();
    const std::string command = "node '" + std::string(QUORL_BENCH_SOURCE_DIR) + "/bench/cel_parse_peer.cjs' '" +
                                QUORL_BENCH_SOURCE_DIR + "/third_party/cel-node/node_modules' '" + in + "'";
    // popen starts a shell, so it can succeed even without Node; then no line arrives and the map
    // stays empty.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char line[128];
    size_t i = 0;
    while (i < texts.size() && fgets(line, sizeof line, pipe) != nullptr) out[texts[i++]] = std::atof(line);
    pclose(pipe);
    return out;
  }();
  return times;
}

// Called after the timed loop, so starting Node is never measured. Without a time for this text
// the counter is left out.
void AddPeer(benchmark::State& state, const std::string& text) {
  const auto times = PeerTimes();
  auto it = times.find(text);
  if (it != times.end()) state.counters["bufbuild_us"] = it->second;
}

// Takes the function and not the text, so registering a benchmark builds no query. Catalog and
// parser are made outside the loop, leaving just the parse in the time.
void BM_ParseQuery(benchmark::State& state, const std::string& (*text)()) {
  const sq::Catalog catalog{sq::GetBuiltinCatalog()};
  const celquery::Parser parser(32, 16384);
  for (auto _ : state) {
    auto r = parser.ParseQuery(text(), catalog);
    if (!r) state.SkipWithError(r.error().Message().c_str());
    benchmark::DoNotOptimize(r);
  }
  AddPeer(state, text());
}
BENCHMARK_CAPTURE(BM_ParseQuery, query_100_bytes, ShortQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ParseQuery, query_16_kib, LongQuery)->Unit(benchmark::kMicrosecond);

void BM_CelParse(benchmark::State& state, const std::string& (*text)()) {
  cel::ParseOptions options;
  options.macros = false;
  // The same depth and length limits as the query parser above, so the two benchmarks can be
  // compared.
  options.max_recursion_depth = 32;
  options.max_code_points = 16384;
  for (auto _ : state) {
    auto r = cel::Parse(text(), options);
    if (!r.issues.empty()) state.SkipWithError(r.issues[0].message.c_str());
    benchmark::DoNotOptimize(r);
  }
  AddPeer(state, text());
}
BENCHMARK_CAPTURE(BM_CelParse, query_100_bytes, ShortQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CelParse, query_16_kib, LongQuery)->Unit(benchmark::kMicrosecond);

void BM_QueryEnvironment(benchmark::State& state) {
  const sq::Catalog catalog{sq::GetBuiltinCatalog()};
  for (auto _ : state) {
    // The catalog is ready before the loop, so this times the building of the environment alone.
    auto env = celquery::NewEnvironment(catalog);
    benchmark::DoNotOptimize(env);
  }
}
BENCHMARK(BM_QueryEnvironment)->Unit(benchmark::kMicrosecond);

void BM_DiagnoseRefused16KiB(benchmark::State& state) {
  const sq::Catalog catalog{sq::GetBuiltinCatalog()};
  const celquery::Parser parser(32, 16384);
  for (auto _ : state) {
    // A refusal is the expected outcome, so the result is not checked, unlike in BM_ParseQuery.
    auto r = parser.ParseQuery(RefusedQuery(), catalog);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DiagnoseRefused16KiB)->Unit(benchmark::kMillisecond);

}  // namespace
