#include "base/threads.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorl::base {

// Shared with the threads, so a thread whose owner closed from inside it
// still has somewhere to record its end.
struct Threads::State {
  std::mutex mu;
  std::condition_variable idle;
  bool closed = false;
  size_t running = 0;
  std::map<std::thread::id, std::thread> live;  // started, task not returned
  std::vector<std::thread> ended;               // task returned, not joined yet
  Context ctx = Context::Background();
  CancelFunc cancel;
};

Threads::Threads() : state_(std::make_shared<State>()) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  state_->ctx = std::move(ctx);
  state_->cancel = std::move(cancel);
}

Threads::~Threads() { Close(); }

bool Threads::Go(std::function<void(const Context& ctx)> task) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return false;
    ended.swap(state_->ended);
    ++state_->running;
    // Under the lock: the thread records its end only after it is listed.
    std::thread thread([state = state_, task = std::move(task)]() mutable {
      task(state->ctx);
      task = nullptr;  // what the task captured goes before Close returns
      std::lock_guard lock(state->mu);
      if (auto it = state->live.find(std::this_thread::get_id()); it != state->live.end()) {
        state->ended.push_back(std::move(it->second));
        state->live.erase(it);
      }
      --state->running;
      state->idle.notify_all();
    });
    const auto id = thread.get_id();
    state_->live.emplace(id, std::move(thread));
  }
  // Threads whose tasks returned: joining only lets them end.
  for (auto& thread : ended) thread.join();
  return true;
}

void Threads::Stop() {
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
  }
  state_->cancel();
}

void Threads::Close() {
  Stop();
  std::vector<std::thread> threads;
  std::thread self;
  {
    std::unique_lock lock(state_->mu);
    const auto me = std::this_thread::get_id();
    const bool inside = state_->live.contains(me);
    state_->idle.wait(lock, [&] { return state_->running == (inside ? 1u : 0u); });
    for (auto& [id, thread] : state_->live) {
      if (id == me) self = std::move(thread);
      else threads.push_back(std::move(thread));
    }
    state_->live.clear();
    for (auto& thread : state_->ended) threads.push_back(std::move(thread));
    state_->ended.clear();
  }
  if (self.joinable()) self.detach();
  for (auto& thread : threads) thread.join();
}

size_t Threads::Running() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

}  // namespace quorl::base
