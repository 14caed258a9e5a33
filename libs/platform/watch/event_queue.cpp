/*
 * Passes events between threads through one mutex-guarded state that all copies of a handle share.
 * A loss is kept as a flag and a path beside the queue, so recording it needs no room even when
 * the queue is full. Pop and TakeAll hand it over after the queued events and clear it. Closing
 * stops the intake but leaves both to be read.
 */
#include "platform/watch/event_queue.h"

#include <utility>

#include "base/bounded_queue.h"
#include "base/wait.h"

namespace quorl::platform::watch {

struct EventQueue::State {
  explicit State(size_t cap) : capacity(cap < 1 ? 1 : cap) {}
  const size_t capacity;
  mutable std::mutex mu;
  std::condition_variable ready;
  std::deque<Event> events;
  bool lost = false;
  std::string lost_path;
  bool closed = false;
};

EventQueue::EventQueue(size_t capacity) : state_(std::make_shared<State>(capacity)) {}

bool EventQueue::Offer(Event event) const {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    if (s.closed) return false;
    if (s.events.size() >= s.capacity) {
      // The first loss sets the path and later ones merge into it until a reader collects it: with
      // capacity 2, offering a, b, c and d yields a, b and one Lost for c.
      if (!s.lost) s.lost_path = event.Path;
      s.lost = true;
    } else {
      s.events.push_back(std::move(event));
      s.ready.notify_one();
      return true;
    }
  }
  s.ready.notify_one();
  return false;
}

void EventQueue::MarkLost(const std::string& path) const {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    if (s.closed) return;
    if (!s.lost) s.lost_path = path;
    s.lost = true;
  }
  s.ready.notify_one();
}

base::Result<Event> EventQueue::Pop(const base::Context& ctx) const {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  const bool ready =
      base::WaitUntil(ctx, lock, s.ready, state_, [&s] { return !s.events.empty() || s.lost || s.closed; });
  // Contents are checked before the wait's outcome, so an event already queued is delivered even
  // if ctx has ended.
  if (!s.events.empty()) {
    Event e = std::move(s.events.front());
    s.events.pop_front();
    return e;
  }
  if (s.lost) {
    s.lost = false;
    return Event{std::exchange(s.lost_path, {}), EventKind::Lost};
  }
  // Nothing is queued or owed here, so a satisfied wait can only mean the queue was closed.
  return base::Fail(ready ? base::ErrQueueClosed() : ctx.Err());
}

std::vector<Event> EventQueue::TakeAll() const {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  std::vector<Event> out(std::make_move_iterator(s.events.begin()), std::make_move_iterator(s.events.end()));
  s.events.clear();
  if (s.lost) {
    s.lost = false;
    out.push_back(Event{std::exchange(s.lost_path, {}), EventKind::Lost});
  }
  return out;
}

void EventQueue::Close() const {
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
  }
  // Every waiting reader has to learn of the close, not just one.
  state_->ready.notify_all();
}

bool EventQueue::IsClosed() const {
  std::lock_guard lock(state_->mu);
  return state_->closed;
}

size_t EventQueue::Size() const {
  std::lock_guard lock(state_->mu);
  return state_->events.size();
}

}  // namespace quorl::platform::watch
