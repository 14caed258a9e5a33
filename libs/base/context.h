// Cancellation contexts: every operation that may wait takes one first.
//
// A Context is a cheap handle. Cancelling a context cancels its children;
// a deadline cancels it at that time with ErrDeadlineExceeded; values travel
// down to children; WithoutCancel gives a child that keeps the values but
// never ends with its parent (work that must finish, such as an index update
// after a file was written).
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace quorl::base {

// "context canceled": the text a cancelled context reports.
const Error& ErrCanceled();
// "context deadline exceeded".
const Error& ErrDeadlineExceeded();

class Context;
using CancelFunc = std::function<void()>;
using CancelCauseFunc = std::function<void(Error cause)>;

namespace internal {
struct ContextState;
}

// Undoes an OnDone registration when destroyed or stopped.
class DoneRegistration {
 public:
  DoneRegistration() = default;
  DoneRegistration(DoneRegistration&&) noexcept;
  DoneRegistration& operator=(DoneRegistration&&) noexcept;
  DoneRegistration(const DoneRegistration&) = delete;
  DoneRegistration& operator=(const DoneRegistration&) = delete;
  ~DoneRegistration();
  // Unregisters; true when the callback had not run and now never will.
  bool Stop();

  // Internal: made by Context::OnDone.
  DoneRegistration(std::weak_ptr<internal::ContextState> state, uint64_t id) : state_(std::move(state)), id_(id) {}

 private:
  std::weak_ptr<internal::ContextState> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never done.
  static Context Background();

  // True once cancelled or past its deadline.
  bool Done() const;
  // Null while running; ErrCanceled() or ErrDeadlineExceeded() once done.
  Error Err() const;
  // The cause given when cancelled (WithCancelCause), else Err().
  Error Cause() const;
  std::optional<Clock::time_point> Deadline() const;

  // The value stored under key by this context or an ancestor; null when none.
  const std::any* Value(const void* key) const;

  // Runs fn once when the context is done, on the cancelling thread (at once,
  // on this thread, when it is done already). Keep the registration alive as
  // long as fn may run.
  [[nodiscard]] DoneRegistration OnDone(std::function<void()> fn) const;

  // Blocks until done, or until the timeout passes; true when done.
  bool WaitFor(std::chrono::nanoseconds timeout) const;
  void Wait() const;

 private:
  friend std::pair<Context, CancelCauseFunc> WithCancelCause(const Context&);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context&, Clock::time_point);
  friend Context WithValue(const Context&, const void*, std::any);
  friend Context WithoutCancel(const Context&);
  explicit Context(std::shared_ptr<internal::ContextState> state) : state_(std::move(state)) {}
  std::shared_ptr<internal::ContextState> state_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds timeout);
// Keys are addresses of objects owned by the code that defines them.
Context WithValue(const Context& parent, const void* key, std::any value);
// A child with the parent's values that is never cancelled by the parent.
Context WithoutCancel(const Context& parent);

}  // namespace quorl::base
