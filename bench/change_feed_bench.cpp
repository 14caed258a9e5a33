// The change-feed loop of a shown vault over the real index, worker and
// vault watch: the time from a note written on disk to the files-changed
// emission that the plugins get (the quiet time set to the argument, in ms),
// and the process's CPU while the shown vault sits idle.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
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
using quorl::shared::note::domain::FileType;
using quorl::shared::note::domain::Vault;

// Counts emissions and lets a waiter block until the next one.
class Emissions final : public quorl::core::kernel::port::plugin::PluginFileChanges {
 public:
  // Gives the object as the port pointer that the rig's options take; ownership stays with the
  // caller, so the object must outlive the rig.
  quorl::core::kernel::port::plugin::PluginFileChanges* Emit() { return this; }
  void EmitFilesChanged(std::string_view, const std::vector<FileType>&) override {
    // The count changes under the same mutex the waiter tests it with, so an emission cannot slip
    // in unnoticed between the test and the wait.
    std::lock_guard lock(mu_);
    ++count_;
    cv_.notify_all();
  }
  int Count() {
    std::lock_guard lock(mu_);
    return count_;
  }
  // Compares with a count taken earlier instead of waiting for the next signal. If seen is 3 and
  // the emission makes it 4 before this call, it returns true at once. It returns false when the
  // limit passes without one.
  bool AwaitAbove(int seen, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return count_ > seen; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Asks every 5 ms and gives up after two minutes, so a vault that never gets ready fails the
// benchmark instead of hanging it.
bool AwaitReady(const rig::SessionRig& r) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!r.runtime->IsReady()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Waits until no emission came for a while, so that a round starts from rest.
void AwaitRest(Emissions& emissions, std::chrono::milliseconds rest) {
  // An emission during one rest starts another, and only a whole rest without any returns. There
  // is no upper limit.
  for (;;) {
    const int seen = emissions.Count();
    std::this_thread::sleep_for(rest);
    if (emissions.Count() == seen) return;
  }
}

// User and system time of the whole process, all its threads included. A timeval of 1 s and
// 500,000 µs gives 1,500 ms.
double CpuMillis() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_WriteToFilesChanged(benchmark::State& state) {
  const auto quiet = std::chrono::milliseconds(state.range(0));
  quorl::base::testing::TempTree dir;
  auto db = index::Open(Context::Background(), dir.Path("index.db").string());
  if (!db) {
    state.SkipWithError(db.error().Message().c_str());
    return;
  }
  {
    // The inner block ends the rig before the index is closed below. Within it the emissions are
    // declared first, so they outlive the rig that reports to them.
    Emissions emissions;
    const Vault a = rig::MakeVaultFolder(dir.Path("alpha").string(), "01HZX00000000000000000000A", "alpha", 200);
    rig::SessionRig r(*db, rig::SessionRigOptions{.emit = emissions.Emit(), .quiet = quiet});
    r.w.start->Execute(Context::Background(), a);
    if (!AwaitReady(r)) {
      state.SkipWithError("the vault was not read");
      return;
    }
    std::vector<double> ms;
    int round = 0;
    for (auto _ : state) {
      // Waiting for rest and making the folder are kept out of the benchmark's own time.
      state.PauseTiming();
      // The rest is 100 ms longer than the quiet time, 600 ms for a quiet time of 500, so that an
      // emission still held back by the quiet time falls within it.
      AwaitRest(emissions, quiet + std::chrono::milliseconds(100));
      // Must be read before the note is written, or a quick emission would already be in the count
      // and the wait would miss it.
      const int seen = emissions.Count();
      // A new name each round (w0.md, w1.md and so on), so each write creates a note and does not
      // change an old one.
      const std::string path = a.Path + "/written/w" + std::to_string(round++) + ".md";
      std::filesystem::create_directories(a.Path + "/written");
      state.ResumeTiming();
      const auto start = std::chrono::steady_clock::now();
      // The unnamed stream closes at the end of the statement, so the whole note has been handed
      // to the file system before the wait begins.
      std::ofstream(path) << "# Written\n\nA note written during the benchmark.\n";
      if (!emissions.AwaitAbove(seen, std::chrono::seconds(30))) {
        state.SkipWithError("no files-changed emission came");
        break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // Takes the sorted value at q times the count, rounded down and capped at the last. With 20
    // rounds the p50 is ms[10] and the p99 is ms[19], the slowest round. No rounds give 0.
    auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    // What is left of the median without the set quiet time: the loop's own share.
    state.counters["after_quiet_p50_ms"] = at(0.50) - static_cast<double>(quiet.count());
  }
  (void)(*db)->Close();
}
BENCHMARK(BM_WriteToFilesChanged)->Arg(0)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The process's CPU per second of wall time while a shown vault of 2,000
// notes, with its four loops, waits for changes that never come.
void BM_ShownVaultAtRest(benchmark::State& state) {
  quorl::base::testing::TempTree dir;
  auto db = index::Open(Context::Background(), dir.Path("index.db").string());
  if (!db) {
    state.SkipWithError(db.error().Message().c_str());
    return;
  }
  {
    Emissions emissions;
    const Vault a = rig::MakeVaultFolder(dir.Path("alpha").string(), "01HZX00000000000000000000A", "alpha", 2'000);
    rig::SessionRig r(*db, rig::SessionRigOptions{.emit = emissions.Emit()});
    r.w.start->Execute(Context::Background(), a);
    if (!AwaitReady(r)) {
      state.SkipWithError("the vault was not read");
      return;
    }
    // Work left over from reading the vault would count as idle CPU, so measuring starts only
    // after 1.5 s without an emission.
    AwaitRest(emissions, std::chrono::milliseconds(1'500));
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
      const double before = CpuMillis();
      const auto start = std::chrono::steady_clock::now();
      // This thread sleeps through the second, so the CPU counted is nearly all from the process's
      // other threads.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      // The wall time is measured, not taken as one second, because sleep_for may take longer than
      // asked.
      wall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      cpu += CpuMillis() - before;
    }
    // CPU milliseconds per second of wall time: 6 ms over 3,000 ms gives 2.
    state.counters["cpu_ms_per_s"] = wall > 0 ? cpu / wall * 1e3 : 0;
  }
  (void)(*db)->Close();
}
BENCHMARK(BM_ShownVaultAtRest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
