// Kept search runs: twenty started at once under four slots with an
// evaluator that takes 10 ms (how fast starts answer, how long runs queue),
// and one page read of a finished run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "core/kernel/usecase/searchrun/runs.h"

namespace quorl::core::kernel {
namespace {

using namespace std::chrono_literals;
using domain::searchquery::SearchResults;
using usecase::searchrun::Policy;
using usecase::searchrun::Read;
using usecase::searchrun::Searches;
using usecase::searchrun::SearchRuns;
using usecase::searchrun::Start;
using Steady = std::chrono::steady_clock;

// What answer gives, as the runs ask for it.
template <typename F>
class Answering final : public port::search::QuerySearch {
 public:
  explicit Answering(F answer) : answer_(std::move(answer)) {}
  // Execute is const, so the callable is called as const too and a mutable lambda won't compile.
  // Runs in different slots can be in here at the same moment, so a callable that writes to shared
  // state must lock it itself.
  base::Result<SearchResults> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                      const domain::searchquery::Request& request) const override {
    return answer_(ctx, vault, request);
  }

 private:
  F answer_;
};

// A fixed vault for the starts; the evaluators in these benchmarks ignore it.
const shared::note::domain::Vault kVault{.ID = shared::note::domain::VaultID("01HVAULT000000000000000000"), .Name = "Notes", .Path = "/n"};

// Scores fall as 1, 1/2, 1/3 and so on, so the list is already ordered best first. The padded
// numbers keep the paths in the same order up to 1,000 results.
SearchResults Results(int n) {
  SearchResults results;
  for (int i = 0; i < n; ++i) {
    auto& r = results.Results.emplace_back();
    r.Document.Path = base::Sprintf("notes/n%03d.md", i);
    r.Document.Title = base::Sprintf("Note %d", i);
    r.Text = std::string(300, 'x');
    r.Score = 1.0 / (i + 1);
  }
  return results;
}

// One registry with its use cases over the machine's clock.
struct Host {
  // The order of the members matters: they are made from top to bottom and destroyed from bottom
  // to top. The clock and the tasks must exist before the registry that is built over them, and
  // must outlast it.
  std::shared_ptr<base::Clock> clock = std::make_shared<base::RealClock>();
  std::shared_ptr<usecase::tasks::Tasks> tasks = std::make_shared<usecase::tasks::Tasks>();
  std::shared_ptr<usecase::searchcancel::Searches> cancels = std::make_shared<usecase::searchcancel::Searches>(clock);
  std::shared_ptr<usecase::indexgeneration::Generations> generations =
      std::make_shared<usecase::indexgeneration::Generations>();
  std::shared_ptr<usecase::searchslot::Slots> slots = std::make_shared<usecase::searchslot::Slots>(4);
  // The query road the runs read; the registry joins them before it goes.
  std::shared_ptr<const port::search::QuerySearch> road;
  std::shared_ptr<Searches> registry = std::make_shared<Searches>(cancels, *tasks, *clock, Policy{});
  // Last, because its initialiser takes plain pointers and references to the registry,
  // generations, road and slots, which must all exist by then and are destroyed after it.
  SearchRuns runs;

  // Wraps the callable as the road and builds the use cases over it. The registry isn't named in
  // the list, yet its default initialiser runs between road and runs, as the declaration order
  // demands.
  template <typename F>
  explicit Host(F evaluate)
      : road(std::make_shared<const Answering<F>>(std::move(evaluate))),
        runs{.Start = usecase::searchrun::StartSearch({.Registry = registry.get(),
                                                       .Generations = generations.get(),
                                                       .Execute = road.get(),
                                                       .Slots = slots.get()}),
             .Get = usecase::searchrun::GetSearch(*registry, *generations),
             .Remove = usecase::searchrun::RemoveSearch(*registry),
             .Functions = usecase::searchrun::ListSearchFunctions(nullptr)} {}

  // True also when there are no searches at all, so it says something only after the starts. A run
  // that ended with an error is no longer running and counts as done.
  bool AllDone() {
    for (const auto& r : registry->store().ListSearchesWithoutResults()) {
      if (r.IsRunning) return false;
    }
    return true;
  }
};

double At(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

void BM_KeptRunsStartedAtOnce(benchmark::State& state) {
  constexpr int kRuns = 20;
  std::vector<double> waits_ms;
  double start_seconds = 0;
  int64_t starts = 0;
  for (auto _ : state) {
    // The mutex and both vectors are declared before the host because the evaluator holds
    // references to them. The host goes first, joining its runs, so no run can write to them after
    // they are gone, not even on the early return.
    std::mutex mu;
    std::vector<Steady::time_point> started(kRuns);
    std::vector<Steady::time_point> evaluated(kRuns);
    Host host([&](const base::Context&, const shared::note::domain::Vault&,
                  const domain::searchquery::Request& request) -> base::Result<SearchResults> {
      {
        std::lock_guard lock(mu);
        // The number after the q of the query picks the place: "q7" writes to evaluated[7]. It
        // depends on the query text given to Start below, and other text would make stoi throw.
        evaluated[static_cast<size_t>(std::stoi(request.Text.substr(1)))] = Steady::now();
      }
      // Sleeps after the lock is released; holding it would let the runs through one at a time and
      // hide the effect of four slots.
      std::this_thread::sleep_for(10ms);
      return Results(20);
    });
    const auto begin = Steady::now();
    for (int i = 0; i < kRuns; ++i) {
      // Taken before the call, so a run's wait includes the time its own start took.
      started[static_cast<size_t>(i)] = Steady::now();
      if (!host.runs.Start.Execute(base::Context::Background(),
                                   Start{.Owner = "bench", .Vault = kVault, .Query = base::Sprintf("q%d", i)})) {
        state.SkipWithError("a start failed");
        return;
      }
    }
    // Measured before waiting for the runs, so starts_per_s tells how fast starts answer and not
    // how fast runs finish.
    start_seconds += std::chrono::duration<double>(Steady::now() - begin).count();
    starts += kRuns;
    while (!host.AllDone()) std::this_thread::sleep_for(1ms);
    // The evaluators wrote these times on other threads, so they are read under the same mutex.
    std::lock_guard lock(mu);
    for (int i = 0; i < kRuns; ++i) {
      waits_ms.push_back(
          std::chrono::duration<double, std::milli>(evaluated[static_cast<size_t>(i)] - started[static_cast<size_t>(i)])
              .count());
    }
  }
  state.counters["starts_per_s"] = start_seconds > 0 ? static_cast<double>(starts) / start_seconds : 0;
  // Twenty runs of 10 ms under four slots go in five rounds, waiting about 0, 10, 20, 30 and 40
  // ms. The median should therefore be near 20 ms and the 99th percentile near 40 ms.
  state.counters["queue_p50_ms"] = At(waits_ms, 0.50);
  state.counters["queue_p99_ms"] = At(waits_ms, 0.99);
}
// Real time is used because this thread mostly sleeps while the runs work, so its processor time
// would say little.
BENCHMARK(BM_KeptRunsStartedAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

// Starts one run and waits for it to end before the loop, so no read meets a run still under way.
// The 100 results make five pages of 20, and the time is an average over them.
void BM_KeptRunPageRead(benchmark::State& state) {
  Host host([](const base::Context&, const shared::note::domain::Vault&,
               const domain::searchquery::Request&) -> base::Result<SearchResults> { return Results(100); });
  base::Result<std::string> id =
      host.runs.Start.Execute(base::Context::Background(), Start{.Owner = "bench", .Vault = kVault, .Query = "q"});
  if (!id) {
    state.SkipWithError("the start failed");
    return;
  }
  while (!host.AllDone()) std::this_thread::sleep_for(1ms);
  // Empty at first, which asks for the first page.
  std::string token;
  for (auto _ : state) {
    auto page = host.runs.Get.Execute(base::Context::Background(),
                                      Read{.Owner = "bench", .ID = *id, .PageSize = 20, .PageToken = token});
    if (!page) {
      state.SkipWithError(page.error().Message().c_str());
      return;
    }
    token = page->NextPageToken;  // walks the pages, back to the first after the last
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_KeptRunPageRead)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorl::core::kernel
