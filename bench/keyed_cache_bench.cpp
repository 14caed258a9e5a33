// The keyed cache's hit: Get of a fresh key, 16 threads each on a key of its
// own, against a mutex-guarded std::unordered_map lookup of the same keys
// that copies the value out the same way, in the same run.
#include <benchmark/benchmark.h>

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "plugin/sdk/cache/cache.h"

namespace quorl::bench {
namespace {

using Models = std::vector<std::string>;
constexpr int kKeys = 16;

std::string KeyOf(int i) { return "agent-" + std::to_string(i); }

Models ModelsOf(int i) {
  Models models;
  for (int m = 0; m < 8; ++m) models.push_back("model-" + std::to_string(i) + "-" + std::to_string(m));
  return models;
}

struct Filled {
  Filled() {
    for (int i = 0; i < kKeys; ++i) {
      cache.Put(KeyOf(i), ModelsOf(i));
      map.emplace(KeyOf(i), ModelsOf(i));
    }
  }
  plugin::sdk::cache::Cache<Models> cache{"", {}};
  std::mutex mu;
  std::unordered_map<std::string, Models> map;
};

Filled& Shared() {
  static Filled filled;
  return filled;
}

void BM_KeyedCacheHit(benchmark::State& state) {
  Filled& filled = Shared();
  const std::string key = KeyOf(state.thread_index() % kKeys);
  const base::Context ctx = base::Context::Background();
  for (auto _ : state) {
    auto got = filled.cache.Get(ctx, key, nullptr);
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_KeyedCacheHit)->Name("KeyedCache.GetHit")->Threads(kKeys)->UseRealTime();

void BM_MutexMapHit(benchmark::State& state) {
  Filled& filled = Shared();
  const std::string key = KeyOf(state.thread_index() % kKeys);
  for (auto _ : state) {
    std::optional<Models> got;
    {
      std::lock_guard lock(filled.mu);
      auto it = filled.map.find(key);
      if (it != filled.map.end()) got = it->second;
    }
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_MutexMapHit)->Name("KeyedCache.MutexMapHitBaseline")->Threads(kKeys)->UseRealTime();

}  // namespace
}  // namespace quorl::bench
