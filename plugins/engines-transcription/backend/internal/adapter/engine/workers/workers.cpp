/*
 * Takes a thread count from the process's affinity mask and runs indexed tasks on threads that
 * live for one call.
 */
#include "engines-transcription/backend/internal/adapter/engine/workers/workers.h"

#include <sched.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::workers {

int GetWorkerCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  // hardware_concurrency may itself answer 0, hence the floor of 1 below.
  if (n < 1) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(n, 1);
}

int Resolve(int count) { return count < 1 ? GetWorkerCount() : count; }

void RunTasks(int count, const std::function<void(int index)>& task) {
  if (count < 1) return;
  // Each jthread joins when the vector is destroyed, so the call waits for all of them and the
  // captured reference to task stays valid.
  std::vector<std::jthread> threads;
  threads.reserve(static_cast<size_t>(count - 1));
  for (int i = 1; i < count; ++i) threads.emplace_back([&task, i] { task(i); });
  task(0);
}

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::workers
