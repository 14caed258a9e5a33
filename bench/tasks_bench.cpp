// The window's task list under load: many reporters setting tasks while
// watchers take the newest list (the goal is below 20 µs per Set).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "core/kernel/usecase/tasks/tasks.h"

namespace quorl::core::kernel {
namespace {

constexpr int kTaskIDs = 50;
constexpr int kWatchers = 4;

// One list with its watchers, shared by the reporter threads of one run.
struct Board {
  usecase::tasks::Tasks tasks;
  std::vector<std::string> ids;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  std::vector<std::thread> watchers;
  std::atomic<int64_t> lists{0};

  Board() {
    for (int i = 0; i < kTaskIDs; ++i) ids.push_back(base::Sprintf("task %d", i));
    auto [c, stop] = base::WithCancel(base::Context::Background());
    ctx = c;
    cancel = stop;
    for (int w = 0; w < kWatchers; ++w) {
      watchers.emplace_back([this, watch = tasks.Subscribe(ctx)]() mutable {
        for (;;) {
          auto list = watch.Next(ctx);
          if (!list || !list->has_value()) return;
          lists.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
  }
  ~Board() {
    cancel();
    for (auto& t : watchers) t.join();
  }
};

std::unique_ptr<Board> board;

void BM_TasksSet(benchmark::State& state) {
  if (state.thread_index() == 0) board = std::make_unique<Board>();
  // Each reporter walks the ids from its own place, so all threads touch
  // the whole list.
  int next = state.thread_index() * 7;
  domain::task::Task task;
  task.Title = "Reporting";
  task.Total = 1000;
  for (auto _ : state) {
    task.ID = board->ids[static_cast<size_t>(next % kTaskIDs)];
    task.Count = next;
    board->tasks.Set(task);
    ++next;
  }
  if (state.thread_index() == 0) {
    state.counters["lists seen"] = static_cast<double>(board->lists.load());
    board.reset();
  }
}
BENCHMARK(BM_TasksSet)->Threads(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorl::core::kernel
