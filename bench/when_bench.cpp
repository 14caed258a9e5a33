// "When" conditions: evaluating a compiled three-clause condition, beside the
// same test written as a plain function over the same values (the floor), and
// a compile that misses the cache.
#include <benchmark/benchmark.h>

#include <string>

#include "plugin/catalog/when/when.h"

namespace {

namespace when = quorl::plugin::catalog::when;
namespace cel = quorl::shared::cel;

constexpr const char* kCondition = "target.isNote && window.isTabOpen && target.contentType.startsWith('text/')";

when::Values SomeValues() {
  when::Values v;
  v["target.isNote"] = cel::Value::Bool(true);
  v["window.isTabOpen"] = cel::Value::Bool(true);
  v["target.contentType"] = cel::Value::String("text/markdown");
  v["window.isVaultOpen"] = cel::Value::Bool(true);
  v["app.platform"] = cel::Value::String("linux");
  return v;
}

void BM_WhenEvaluate(benchmark::State& state) {
  auto c = when::Parse(kCondition);
  if (!c) {
    state.SkipWithError(c.error().Message().c_str());
    return;
  }
  const when::Values values = SomeValues();
  for (auto _ : state) benchmark::DoNotOptimize(c->Evaluate(values));
  state.SetLabel(kCondition);
}
BENCHMARK(BM_WhenEvaluate);

// The same test by hand, reading the same map.
when::Result ByHand(const when::Values& values) {
  auto get = [&](std::string_view name) -> const cel::Value* {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  };
  const cel::Value* note = get("target.isNote");
  const cel::Value* tab = get("window.isTabOpen");
  const cel::Value* type = get("target.contentType");
  if (!note || !tab || !type) return when::Result::kUnknown;
  return note->IsTrue() && tab->IsTrue() && type->text().starts_with("text/") ? when::Result::kTrue
                                                                             : when::Result::kFalse;
}

void BM_WhenEvaluateFloor(benchmark::State& state) {
  const when::Values values = SomeValues();
  for (auto _ : state) benchmark::DoNotOptimize(ByHand(values));
  state.SetLabel("the same test as a plain function");
}
BENCHMARK(BM_WhenEvaluateFloor);

// Every text new to the cache: parse, check and plan.
void BM_WhenCompileMiss(benchmark::State& state) {
  when::Conditions cache;
  int64_t i = 0;
  for (auto _ : state) {
    auto c = cache.Parse(std::string(kCondition) + " && app.platform != '" + std::to_string(i++) + "'");
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_WhenCompileMiss)->Unit(benchmark::kMicrosecond);

}  // namespace
