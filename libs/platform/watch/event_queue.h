// Folder change events and the bounded queue they travel in between threads.
//
// Deliveries never wait: a full queue drops the event and remembers that it
// lost one, and the reader then gets a Lost event, so a loss is never silent.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace quorl::platform::watch {

enum class EventKind {
  Create,
  Remove,
  Write,
  Rename,
  // Events were missed under Path (a full queue, a kernel overflow, a lost
  // watch); whoever follows the tree must read it again.
  Lost,
};

struct Event {
  std::string Path;  // absolute
  EventKind Kind = EventKind::Write;

  friend bool operator==(const Event&, const Event&) = default;
};

// A cheap handle: copies share one queue.
class EventQueue {
 public:
  // capacity below 1 is taken as 1.
  explicit EventQueue(size_t capacity);

  // Adds the event without waiting; false when the queue was full or closed
  // (a full queue then owes its reader a Lost event).
  bool Offer(Event event) const;
  // Owes the reader a Lost event for path, as if an event had been dropped.
  void MarkLost(const std::string& path) const;

  // The oldest event, waiting while there is none; once the queued events
  // are taken, a Lost event when any was dropped. A closed queue gives what
  // it holds, then fails with base::ErrQueueClosed(); ctx ending first fails
  // with ctx.Err().
  base::Result<Event> Pop(const base::Context& ctx) const;
  // Everything queued without waiting, the owed Lost event last.
  std::vector<Event> TakeAll() const;

  // Refuses further events and wakes the reader; queued events stay.
  void Close() const;
  bool IsClosed() const;
  size_t Size() const;

  bool operator==(const EventQueue& other) const { return state_ == other.state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quorl::platform::watch
