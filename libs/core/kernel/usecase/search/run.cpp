#include "core/kernel/usecase/search/run.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quorl::core::kernel::usecase::search {

namespace {

// Shared with the helpers, which may outlive the call: a helper that starts
// after every step was taken only looks at it and leaves.
struct Steps {
  std::mutex mu;
  std::condition_variable idle;
  size_t next = 0;
  size_t running = 0;
  bool closed = false;  // no step is taken any more
  base::Error first;
  const std::function<base::Result<void>(const base::Context&, size_t)>* step = nullptr;
};

void Work(const std::shared_ptr<Steps>& s, size_t n, const base::Context& ctx, const base::CancelCauseFunc& cancel) {
  for (;;) {
    size_t i = 0;
    const std::function<base::Result<void>(const base::Context&, size_t)>* step = nullptr;
    {
      std::lock_guard lock(s->mu);
      if (s->closed || s->next >= n || ctx.Done()) return;
      i = s->next++;
      ++s->running;
      step = s->step;  // alive while a step is running: the caller waits for it
    }
    base::Result<void> done = (*step)(ctx, i);
    if (!done) cancel(done.error());
    {
      std::lock_guard lock(s->mu);
      if (!done && !s->first) s->first = done.error();
      --s->running;
    }
    s->idle.notify_all();
  }
}

}  // namespace

base::Result<void> RunSteps(const base::Context& ctx, size_t n, int workers,
                            const std::function<base::Result<void>(const base::Context&, size_t)>& step) {
  if (n == 0) return base::Ok();
  const size_t width = workers < 1 ? n : std::min(n, static_cast<size_t>(workers));
  auto s = std::make_shared<Steps>();
  s->step = &step;
  auto [run_ctx, cancel] = base::WithCancelCause(ctx);
  for (size_t h = 1; h < width; ++h) {
    std::thread([s, n, run_ctx = run_ctx, cancel = cancel] { Work(s, n, run_ctx, cancel); }).detach();
  }
  Work(s, n, run_ctx, cancel);
  base::Error first;
  {
    std::unique_lock lock(s->mu);
    s->closed = true;
    s->idle.wait(lock, [&] { return s->running == 0; });
    first = s->first;
  }
  cancel(base::Error());
  if (first) return base::Fail(first);
  if (ctx.Done()) return base::Fail(ctx.Err());
  return base::Ok();
}

}  // namespace quorl::core::kernel::usecase::search
