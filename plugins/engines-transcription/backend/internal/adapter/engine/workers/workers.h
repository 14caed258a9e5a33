// The worker tasks of the engine's signal stages (features, resampling): how
// many the program may run at once, and running a fixed number of them.
#pragma once

#include <functional>

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::workers {

// The processors this process may run on at once (its affinity set), at least 1.
int GetWorkerCount();

// count below 1: GetWorkerCount().
int Resolve(int count);

// Runs task(0) … task(count − 1), each on a thread of its own except the
// first, which runs on the caller's; returns when all have returned.
void RunTasks(int count, const std::function<void(int index)>& task);

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::workers
