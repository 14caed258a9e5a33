// A vault switch in a window with no page open, between two vaults of
// 10,000 notes each over the real index, worker and vault watch: the time
// from asking for the switch to the change that tells the pages to reload.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/container/window/testing/session_rig.h"

namespace {

namespace index = quorl::core::kernel::adapter::index;
namespace rig = quorl::core::kernel::container::window::testing;
using quorl::base::Context;
using quorl::shared::note::domain::Vault;

// Polls until the shown vault's notes were scanned once.
bool AwaitReady(const rig::SessionRig& r) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!r.runtime->IsReady()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void BM_VaultSwitchToReload(benchmark::State& state) {
  const int notes = static_cast<int>(state.range(0));
  quorl::base::testing::TempTree dir;
  auto db = index::Open(Context::Background(), dir.Path("index.db").string());
  if (!db) {
    state.SkipWithError(db.error().Message().c_str());
    return;
  }
  {
    const Vault a = rig::MakeVaultFolder(dir.Path("alpha").string(), "01HZX00000000000000000000A", "alpha", notes);
    const Vault b = rig::MakeVaultFolder(dir.Path("beta").string(), "01HZX00000000000000000000B", "beta", notes);
    rig::SessionRig r(*db);
    // Both vaults are in the index before the first timed switch.
    r.w.start->Execute(Context::Background(), b);
    if (!AwaitReady(r) || !r.w.user->ShowVault(Context::Background(), a) || !AwaitReady(r)) {
      state.SkipWithError("the vaults were not read");
      return;
    }
    auto changes = r.notices.SubscribeChanges();
    std::vector<double> ms;
    bool to_b = true;
    for (auto _ : state) {
      state.PauseTiming();
      if (!AwaitReady(r)) {
        state.SkipWithError("the vault was not read");
        break;
      }
      while (changes.Waiting() > 0) (void)changes.Next(Context::Background());
      const Vault& next = to_b ? b : a;
      to_b = !to_b;
      state.ResumeTiming();
      const auto start = std::chrono::steady_clock::now();
      if (auto shown = r.w.user->ShowVault(Context::Background(), next); !shown) {
        state.SkipWithError(shown.error().Message().c_str());
        break;
      }
      bool reload = false;
      while (!reload) {
        auto change = changes.Next(Context::Background());
        if (!change || !*change) break;
        reload = (*change)->ShouldReload;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
  }
  (void)(*db)->Close();
}
BENCHMARK(BM_VaultSwitchToReload)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
