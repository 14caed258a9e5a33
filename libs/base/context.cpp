#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace quorl::base {

const Error& ErrCanceled() {
  static const Error& err = *new Error(NewError(ErrorCode::kCanceled, "context canceled"));  // never destroyed: threads may outlive statics
  return err;
}

const Error& ErrDeadlineExceeded() {
  static const Error& err = *new Error(NewError(ErrorCode::kDeadlineExceeded, "context deadline exceeded"));  // never destroyed: threads may outlive statics
  return err;
}

namespace internal {

struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  bool cancellable = false;
  bool done = false;
  Error err;
  Error cause;
  std::optional<Context::Clock::time_point> deadline;
  uint64_t timer_id = 0;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t next_id = 1;

  // Value lookup walks up through parents; cancellation follows registrations.
  std::shared_ptr<ContextState> value_parent;
  const void* key = nullptr;
  std::any value;

  // This state's callback in its cancellable parent; undone when this dies.
  // Set before the state is shared; undone through StopParentRegistration,
  // since cancel functions may run on several threads at once.
  DoneRegistration parent_registration;
  std::mutex registration_mu;

  void StopParentRegistration() {
    std::lock_guard lock(registration_mu);
    parent_registration.Stop();
  }

  ~ContextState();

  void Cancel(const Error& why, const Error& cause_err) {
    std::map<uint64_t, std::function<void()>> to_run;
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      err = why;
      cause = cause_err ? cause_err : why;
      to_run.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : to_run) fn();
  }
};

}  // namespace internal

namespace {

using internal::ContextState;

// One thread fires every deadline.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer();  // never destroyed: contexts may outlive statics
    return *timer;
  }

  uint64_t Add(Context::Clock::time_point when, std::weak_ptr<ContextState> state) {
    std::lock_guard lock(mu_);
    const uint64_t id = next_id_++;
    queue_.emplace(std::make_pair(when, id), std::move(state));
    // A detached thread is no longer joinable, so a flag says whether the
    // one timer thread runs.
    if (!started_) {
      std::thread([this] { Run(); }).detach();
      started_ = true;
    }
    // Only a deadline before the thread's wake-up needs to wake it: one that
    // is running sees the queue before it sleeps again, and one that wakes
    // for a removed deadline finds the next. Short-lived contexts with long
    // deadlines, one after another, then cost no wake-up each.
    if (when < sleeping_until_) cv_.notify_one();
    return id;
  }

  void Remove(Context::Clock::time_point when, uint64_t id) {
    std::lock_guard lock(mu_);
    queue_.erase(std::make_pair(when, id));
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        sleeping_until_ = Context::Clock::time_point::max();
        cv_.wait(lock);
        sleeping_until_ = Context::Clock::time_point::min();
        continue;
      }
      auto first = queue_.begin();
      const auto when = first->first.first;
      if (Context::Clock::now() < when) {
        sleeping_until_ = when;
        cv_.wait_until(lock, when);
        sleeping_until_ = Context::Clock::time_point::min();
        continue;
      }
      auto state = first->second.lock();
      queue_.erase(first);
      lock.unlock();
      if (state) state->Cancel(ErrDeadlineExceeded(), Error());
      state.reset();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::pair<Context::Clock::time_point, uint64_t>, std::weak_ptr<ContextState>> queue_;
  uint64_t next_id_ = 1;
  bool started_ = false;
  // When the thread wakes by itself; min while it runs.
  Context::Clock::time_point sleeping_until_ = Context::Clock::time_point::min();
};

std::shared_ptr<ContextState> NewChild(const std::shared_ptr<ContextState>& parent) {
  auto child = std::make_shared<ContextState>();
  child->cancellable = true;
  child->value_parent = parent;
  std::lock_guard lock(parent->mu);
  child->deadline = parent->deadline;
  return child;
}

// Cancels child when parent is done.
void Propagate(const Context& parent, const std::shared_ptr<ContextState>& child) {
  std::weak_ptr<ContextState> weak = child;
  Context p = parent;
  child->parent_registration = parent.OnDone([weak, p] {
    if (auto c = weak.lock()) c->Cancel(p.Err(), p.Cause());
  });
}

}  // namespace

internal::ContextState::~ContextState() {
  StopParentRegistration();
  if (timer_id && deadline) DeadlineTimer::Get().Remove(*deadline, timer_id);
}

DoneRegistration::DoneRegistration(DoneRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& other) noexcept {
  if (this != &other) {
    Stop();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

DoneRegistration::~DoneRegistration() { Stop(); }

bool DoneRegistration::Stop() {
  if (id_ == 0) return false;
  const uint64_t id = std::exchange(id_, 0);
  auto state = state_.lock();
  state_.reset();
  if (!state) return false;
  std::lock_guard lock(state->mu);
  return state->callbacks.erase(id) > 0;
}

Context Context::Background() {
  static const auto* state = new std::shared_ptr<ContextState>(std::make_shared<ContextState>());
  return Context(*state);
}

bool Context::Done() const {
  std::lock_guard lock(state_->mu);
  return state_->done;
}

Error Context::Err() const {
  std::lock_guard lock(state_->mu);
  return state_->err;
}

Error Context::Cause() const {
  std::lock_guard lock(state_->mu);
  return state_->cause;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

const std::any* Context::Value(const void* key) const {
  for (const ContextState* s = state_.get(); s; s = s->value_parent.get()) {
    if (s->key == key && key != nullptr) return &s->value;
  }
  return nullptr;
}

DoneRegistration Context::OnDone(std::function<void()> fn) const {
  std::unique_lock lock(state_->mu);
  if (!state_->cancellable) return {};
  if (state_->done) {
    lock.unlock();
    fn();
    return {};
  }
  const uint64_t id = state_->next_id++;
  state_->callbacks.emplace(id, std::move(fn));
  return DoneRegistration(state_, id);
}

bool Context::WaitFor(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->done; });
}

void Context::Wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->done; });
}

std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent) {
  auto child = NewChild(parent.state_);
  Propagate(parent, child);
  std::weak_ptr<ContextState> weak = child;
  CancelCauseFunc cancel = [weak](Error cause) {
    if (auto c = weak.lock()) {
      c->Cancel(ErrCanceled(), cause);
      c->StopParentRegistration();
    }
  };
  return {Context(std::move(child)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto [ctx, cancel_cause] = WithCancelCause(parent);
  return {ctx, [cancel_cause = std::move(cancel_cause)] { cancel_cause(Error()); }};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  auto parent_deadline = parent.Deadline();
  if (parent_deadline && *parent_deadline <= deadline) return WithCancel(parent);
  auto child = NewChild(parent.state_);
  child->deadline = deadline;
  Propagate(parent, child);
  if (Context::Clock::now() >= deadline) {
    child->Cancel(ErrDeadlineExceeded(), Error());
  } else {
    child->timer_id = DeadlineTimer::Get().Add(deadline, child);
  }
  std::weak_ptr<ContextState> weak = child;
  CancelFunc cancel = [weak] {
    if (auto c = weak.lock()) {
      c->Cancel(ErrCanceled(), Error());
      c->StopParentRegistration();
    }
  };
  return {Context(std::move(child)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds timeout) {
  return WithDeadline(parent, Context::Clock::now() + timeout);
}

Context WithValue(const Context& parent, const void* key, std::any value) {
  auto child = std::make_shared<ContextState>();
  child->value_parent = parent.state_;
  child->key = key;
  child->value = std::move(value);
  // Shares the parent's cancellation: a value context is done when its parent is.
  child->cancellable = parent.state_->cancellable;
  {
    std::lock_guard lock(parent.state_->mu);
    child->deadline = parent.state_->deadline;
  }
  if (child->cancellable) Propagate(parent, child);
  return Context(std::move(child));
}

Context WithoutCancel(const Context& parent) {
  auto child = std::make_shared<ContextState>();
  child->value_parent = parent.state_;
  return Context(std::move(child));
}

}  // namespace quorl::base
