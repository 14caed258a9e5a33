// A first-in first-out queue of bounded size between threads, with close.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "base/wait.h"

namespace quorl::base {

// "the queue is closed": Push after Close, Pop once a closed queue is empty.
const Error& ErrQueueClosed();
// "the queue is full": TryPush on a full queue.
const Error& ErrQueueFull();

template <typename T>
class BoundedQueue {
 public:
  // capacity below 1 is taken as 1.
  explicit BoundedQueue(size_t capacity) : state_(std::make_shared<State>(capacity < 1 ? 1 : capacity)) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Adds item, waiting while the queue is full. Fails with ErrQueueClosed()
  // once the queue is closed (also while waiting) and with ctx.Err() when ctx
  // ends first. item is moved from only when it was added.
  Result<void> Push(const Context& ctx, T&& item) { return PushImpl(&ctx, std::move(item)); }
  Result<void> Push(const Context& ctx, const T& item) { return PushImpl(&ctx, item); }

  // Adds item without waiting: ErrQueueFull() or ErrQueueClosed() instead.
  // item is moved from only when it was added.
  Result<void> TryPush(T&& item) { return PushImpl(nullptr, std::move(item)); }
  Result<void> TryPush(const T& item) { return PushImpl(nullptr, item); }

  // Takes the oldest item, waiting while the queue is empty. A closed queue
  // still gives its remaining items, then fails with ErrQueueClosed(). Fails
  // with ctx.Err() when ctx ends before an item comes.
  Result<T> Pop(const Context& ctx) {
    State& s = *state_;
    std::unique_lock lock(s.mu);
    const bool ready = WaitUntil(ctx, lock, s.not_empty, state_, [&s] { return !s.items.empty() || s.closed; });
    if (!s.items.empty()) {
      T item = std::move(s.items.front());
      s.items.pop_front();
      lock.unlock();
      s.not_full.notify_one();
      return item;
    }
    return Fail(ready ? ErrQueueClosed() : ctx.Err());
  }

  // Takes the oldest item without waiting; none when the queue is empty.
  std::optional<T> TryPop() {
    State& s = *state_;
    std::unique_lock lock(s.mu);
    if (s.items.empty()) return std::nullopt;
    std::optional<T> item(std::move(s.items.front()));
    s.items.pop_front();
    lock.unlock();
    s.not_full.notify_one();
    return item;
  }

  // Refuses further pushes and wakes every waiter. Items already queued stay
  // for Pop. Closing twice does nothing more.
  void Close() {
    std::function<void()> on_change;
    {
      std::lock_guard lock(state_->mu);
      if (!state_->closed) on_change = state_->on_change;
      state_->closed = true;
    }
    state_->not_empty.notify_all();
    state_->not_full.notify_all();
    if (on_change) on_change();
  }

  bool IsClosed() const {
    std::lock_guard lock(state_->mu);
    return state_->closed;
  }

  // Called after each item added and once on Close, without the queue's lock
  // but on the pushing thread: it lets a reader wait on several queues at
  // once. It must not wait, nor push to this queue.
  void SetOnChange(std::function<void()> on_change) {
    std::lock_guard lock(state_->mu);
    state_->on_change = std::move(on_change);
  }

  size_t Size() const {
    std::lock_guard lock(state_->mu);
    return state_->items.size();
  }
  size_t Capacity() const { return state_->capacity; }

 private:
  // Shared so that a context's wake-up running late finds it alive.
  struct State {
    explicit State(size_t cap) : capacity(cap) {}
    const size_t capacity;
    std::mutex mu;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    std::deque<T> items;
    bool closed = false;
    std::function<void()> on_change;
  };

  // ctx null: do not wait.
  template <typename U>
  Result<void> PushImpl(const Context* ctx, U&& item) {
    State& s = *state_;
    std::unique_lock lock(s.mu);
    auto ready = [&s] { return s.closed || s.items.size() < s.capacity; };
    const bool ok = ctx ? WaitUntil(*ctx, lock, s.not_full, state_, ready) : ready();
    if (s.closed) return Fail(ErrQueueClosed());
    if (!ok) return Fail(ctx ? ctx->Err() : ErrQueueFull());
    s.items.push_back(std::forward<U>(item));
    std::function<void()> on_change = s.on_change;
    lock.unlock();
    s.not_empty.notify_one();
    if (on_change) on_change();
    return Ok();
  }

  std::shared_ptr<State> state_;
};

}  // namespace quorl::base
