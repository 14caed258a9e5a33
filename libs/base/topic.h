// In-process publish and subscribe: the one way a change is told to whoever
// watches it (stored notices, log entries, task lists, index writes, the
// page's watch streams).
//
// Every subscriber has a bounded queue of its own and a publisher never waits
// for one: a message that finds a subscriber's queue full makes room as the
// topic's options say (dropped for that subscriber alone, the oldest one
// dropped, or folded into the youngest). A subscription is bound to a
// Context: when it ends no later message reaches it, and what waits can still
// be read. Its destructor (or Cancel) leaves the topic and drops what waits.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/wait.h"

namespace quorl::base {

// What a subscriber's full queue does with a new message.
enum class WhenFull {
  // Dropped for that subscriber alone, which is then lagging: with a
  // fallback, the next message offered to it is first turned into its
  // substitute (such as "reload everything").
  kDropNew,
  // The oldest waiting message makes room: with room for one, only the
  // newest waits.
  kDropOldest,
  // Folded into the youngest waiting message by merge.
  kMerge,
};

// Set when the topic is made. The callbacks run under the topic's lock: they
// must not call into it.
template <typename T>
struct TopicOptions {
  // The most messages waiting per subscriber; 0 or below counts as 1.
  int capacity = 1;
  WhenFull when_full = WhenFull::kDropNew;
  // kMerge: takes message into youngest.
  std::function<void(T& youngest, T message)> merge;
  // kDropNew: applied to a message offered to a lagging subscriber.
  std::function<T(const T&)> fallback;
  // A new message may supersede a waiting one.
  bool is_latest = false;
  // With is_latest: the superseded entry is removed and the new message goes
  // to the back; otherwise the new message takes the superseded one's place.
  bool is_ordered = false;
  // The topic of a message, compared byte for byte; absent: a new message
  // supersedes the first waiting one that is not required.
  std::function<std::string(const T&)> get_topic;
  // A waiting message for which this holds is never superseded.
  std::function<bool(const T&)> is_required;
};

template <typename T>
class Topic;

namespace internal {

template <typename T>
struct Subscriber {
  std::condition_variable changed;
  std::deque<T> waiting;
  bool is_lagging = false;
  bool is_ended = false;
  bool is_cancelled = false;
  std::function<void()> on_change;
};

template <typename T>
struct TopicCore {
  explicit TopicCore(TopicOptions<T> o) : options(std::move(o)) {}

  const TopicOptions<T> options;
  std::mutex mu;
  bool is_closed = false;
  uint64_t next = 0;
  // In the order of subscription, which is the order of delivery.
  std::map<uint64_t, std::shared_ptr<Subscriber<T>>> subscribers;

  size_t Capacity() const { return options.capacity < 1 ? 1 : static_cast<size_t>(options.capacity); }

  // The waiting entry that message supersedes; the one nearest the front wins.
  std::optional<size_t> FindSuperseded(const std::deque<T>& waiting, const T& message) const {
    if (!options.is_latest) return std::nullopt;
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (options.is_required && options.is_required(waiting[i])) continue;
      if (!options.get_topic || options.get_topic(waiting[i]) == options.get_topic(message)) return i;
    }
    return std::nullopt;
  }

  // Whether message was taken into the subscriber's queue.
  bool Queue(Subscriber<T>& sub, T message) const {
    if (std::optional<size_t> i = FindSuperseded(sub.waiting, message)) {
      if (options.is_ordered) {
        sub.waiting.erase(sub.waiting.begin() + static_cast<std::ptrdiff_t>(*i));
        sub.waiting.push_back(std::move(message));
      } else {
        sub.waiting[*i] = std::move(message);
      }
      return true;
    }
    if (sub.waiting.size() >= Capacity()) {
      switch (options.when_full) {
        case WhenFull::kDropNew:
          return false;
        case WhenFull::kDropOldest:
          sub.waiting.pop_front();
          break;
        case WhenFull::kMerge:
          if (!options.merge) return false;
          options.merge(sub.waiting.back(), std::move(message));
          return true;
      }
    }
    sub.waiting.push_back(std::move(message));
    return true;
  }

  // Offers message to sub; its change hook, if it has one and took it.
  std::function<void()> OfferLocked(Subscriber<T>& sub, const T& message) const {
    const bool lagging = sub.is_lagging && options.fallback;
    const bool taken = Queue(sub, lagging ? options.fallback(message) : T(message));
    sub.is_lagging = !taken;
    if (!taken) return nullptr;
    sub.changed.notify_all();
    return sub.on_change;
  }

  // Ends sub: no later message reaches it. Its change hook, once; the
  // subscriber lets it go, since nothing calls it again.
  std::function<void()> EndLocked(uint64_t id, Subscriber<T>& sub) {
    subscribers.erase(id);
    if (sub.is_ended) return nullptr;
    sub.is_ended = true;
    sub.changed.notify_all();
    return std::exchange(sub.on_change, nullptr);
  }
};

}  // namespace internal

// One subscriber's stream: what was published after it subscribed, front
// first. Move-only; destruction leaves the topic.
template <typename T>
class Subscription {
 public:
  Subscription(Subscription&& other) noexcept { *this = std::move(other); }
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      Cancel();
      core_ = std::move(other.core_);
      sub_ = std::move(other.sub_);
      id_ = other.id_;
      bound_ = std::move(other.bound_);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { Cancel(); }

  // The oldest waiting message, waiting while there is none; none once the
  // subscription has ended and nothing waits. Fails with ctx.Err() when ctx
  // ends first.
  Result<std::optional<T>> Next(const Context& ctx) {
    if (!core_) return std::optional<T>();
    std::unique_lock lock(core_->mu);
    internal::Subscriber<T>& s = *sub_;
    auto ready = [&s] { return s.is_ended || !s.waiting.empty(); };
    if (!ready()) {
      // A late wake-up keeps the lock and the condition variable alive.
      auto owner = std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(core_, sub_);
      if (!WaitUntil(ctx, lock, s.changed, std::move(owner), ready)) return Fail(ctx.Err());
    }
    return TakeLocked();
  }

  // The oldest waiting message without waiting; none when nothing waits.
  std::optional<T> TryNext() {
    if (!core_) return std::nullopt;
    std::lock_guard lock(core_->mu);
    return TakeLocked();
  }

  // Whether no later message will come: the context ended, the topic closed
  // or the subscription was cancelled. What waits can still be read.
  bool IsEnded() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mu);
    return sub_->is_ended;
  }

  size_t Waiting() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mu);
    return sub_->waiting.size();
  }

  // Called after each message this subscription takes and once when it
  // ends, on the thread that did so and without the topic's lock: it lets a
  // reader wait on several streams at once. It must not wait, nor publish to
  // this topic.
  void SetOnChange(std::function<void()> on_change) {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    // The hook replaced (or refused) goes with the argument, after the lock.
    if (!sub_->is_ended) std::swap(sub_->on_change, on_change);
  }

  // Leaves the topic and drops what waits: no later message reaches this
  // subscription and a waiting Next (on another thread) ends. Later calls do
  // nothing. A change hook that a publication under way took already may
  // still run once.
  void Cancel() {
    if (!core_) return;
    // Let go last, without the lock: the hook may hold what holds this.
    std::function<void()> hook;
    {
      std::lock_guard lock(core_->mu);
      if (sub_->is_cancelled) return;
      sub_->is_cancelled = true;
      core_->subscribers.erase(id_);
      sub_->is_ended = true;
      sub_->waiting.clear();
      hook = std::exchange(sub_->on_change, nullptr);
      sub_->changed.notify_all();
    }
    (void)bound_.Stop();
  }

 private:
  friend class Topic<T>;
  Subscription(std::shared_ptr<internal::TopicCore<T>> core, std::shared_ptr<internal::Subscriber<T>> sub,
               uint64_t id)
      : core_(std::move(core)), sub_(std::move(sub)), id_(id) {}

  std::optional<T> TakeLocked() {
    if (sub_->waiting.empty()) return std::nullopt;
    std::optional<T> message(std::move(sub_->waiting.front()));
    sub_->waiting.pop_front();
    return message;
  }

  std::shared_ptr<internal::TopicCore<T>> core_;
  std::shared_ptr<internal::Subscriber<T>> sub_;
  uint64_t id_ = 0;
  DoneRegistration bound_;  // ends the subscription with its context
};

template <typename T>
class Topic {
 public:
  explicit Topic(TopicOptions<T> options = {})
      : core_(std::make_shared<internal::TopicCore<T>>(std::move(options))) {}
  Topic(const Topic&) = delete;
  Topic& operator=(const Topic&) = delete;
  ~Topic() { Close(); }

  // Offers message to every current subscriber, in the order they
  // subscribed, without waiting for any.
  void Publish(const T& message) const {
    internal::TopicCore<T>& c = *core_;
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(c.mu);
      for (auto& [id, sub] : c.subscribers) {
        if (auto hook = c.OfferLocked(*sub, message)) hooks.push_back(std::move(hook));
      }
    }
    for (const auto& hook : hooks) hook();
  }

  // A stream of what is published from now on until ctx ends; nothing
  // earlier is replayed. On a closed topic the stream has ended already.
  Subscription<T> Subscribe(const Context& ctx) const { return Add(ctx, nullptr); }
  // The same, with first waiting in it before any later message.
  Subscription<T> Subscribe(const Context& ctx, T first) const { return Add(ctx, &first); }

  // Ends every subscription (what waits stays readable) and refuses later
  // ones. Closing twice does nothing more.
  void Close() const {
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(core_->mu);
      core_->is_closed = true;
      auto subscribers = std::move(core_->subscribers);
      core_->subscribers.clear();
      for (auto& [id, sub] : subscribers) {
        if (auto hook = core_->EndLocked(id, *sub)) hooks.push_back(std::move(hook));
      }
    }
    for (const auto& hook : hooks) hook();
  }

  // The most messages waiting per subscriber.
  int GetCapacity() const { return static_cast<int>(core_->Capacity()); }

  size_t Subscribers() const {
    std::lock_guard lock(core_->mu);
    return core_->subscribers.size();
  }

 private:
  Subscription<T> Add(const Context& ctx, T* first) const {
    auto sub = std::make_shared<internal::Subscriber<T>>();
    uint64_t id = 0;
    {
      std::lock_guard lock(core_->mu);
      id = core_->next++;
      if (first != nullptr) sub->waiting.push_back(std::move(*first));
      if (core_->is_closed) {
        sub->is_ended = true;
      } else {
        core_->subscribers.emplace(id, sub);
      }
    }
    Subscription<T> subscription(core_, sub, id);
    // Registered without the lock: a context that ended already runs the
    // callback at once, on this thread, and the callback takes the lock.
    subscription.bound_ = ctx.OnDone([core = std::weak_ptr(core_), sub = std::weak_ptr(sub), id] {
      auto c = core.lock();
      auto s = sub.lock();
      if (!c || !s) return;
      std::function<void()> hook;
      {
        std::lock_guard lock(c->mu);
        hook = c->EndLocked(id, *s);
      }
      if (hook) hook();
    });
    return subscription;
  }

  std::shared_ptr<internal::TopicCore<T>> core_;
};

namespace internal {

// Who is inside a listener's callback, and whether it may be called again.
class ListenGate {
 public:
  // Whether the callback may run now; when it may, this thread is inside
  // until Leave.
  bool Enter() {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    inside_.push_back(std::this_thread::get_id());
    return true;
  }
  void Leave() {
    std::lock_guard lock(mu_);
    inside_.erase(std::find(inside_.begin(), inside_.end(), std::this_thread::get_id()));
    left_.notify_all();
  }
  // Refuses every later Enter, then waits until no other thread is inside.
  // This thread may be: a callback that ends its own listening returns to
  // where it was called.
  void Close() {
    std::unique_lock lock(mu_);
    closed_ = true;
    const std::thread::id self = std::this_thread::get_id();
    left_.wait(lock, [&] { return std::all_of(inside_.begin(), inside_.end(), [&](auto id) { return id == self; }); });
  }

 private:
  std::mutex mu_;
  std::condition_variable left_;
  bool closed_ = false;
  std::vector<std::thread::id> inside_;  // once per call under way
};

// What a Listening holds: the gate of its callback and its subscription.
class Listened {
 public:
  virtual ~Listened() = default;
  ListenGate& gate() { return gate_; }
  // Leaves the topic, letting the callback go.
  virtual void Cancel() = 0;

 private:
  ListenGate gate_;
};

template <typename T>
class ListenedTo final : public Listened {
 public:
  explicit ListenedTo(Subscription<T> sub) : sub_(std::move(sub)) {}
  Subscription<T>& subscription() { return sub_; }
  void Cancel() override { sub_.Cancel(); }

 private:
  Subscription<T> sub_;
};

}  // namespace internal

// A callback's hold on a topic (see Listen): while it lives the callback
// hears each message; destroying it, or Stop, ends that. Move-only; a
// default-made or moved-from one holds nothing.
class [[nodiscard]] Listening {
 public:
  Listening() = default;
  Listening(Listening&& other) noexcept : held_(std::move(other.held_)) {}
  Listening& operator=(Listening&& other) noexcept {
    if (this != &other) {
      Stop();
      held_ = std::move(other.held_);
    }
    return *this;
  }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;
  ~Listening() { Stop(); }

  // Ends the listening: the callback is not called again, and when Stop
  // returns no call of it is under way on another thread, so that what it
  // uses may go. A callback may stop its own listening; its call then
  // finishes after. Since Stop waits for a call under way, the caller must
  // not hold what the callback waits for. Later calls do nothing.
  void Stop() {
    if (!held_) return;
    std::shared_ptr<internal::Listened> held = std::move(held_);
    held->gate().Close();
    held->Cancel();
  }

  // Whether it listens still (neither stopped nor moved from).
  explicit operator bool() const { return held_ != nullptr; }

 private:
  template <typename T>
  friend Listening Listen(Subscription<T> sub, std::function<void(T)> fn);
  explicit Listening(std::shared_ptr<internal::Listened> held) : held_(std::move(held)) {}

  // Shared with the topic's hook, which a publication under way may have
  // taken and still run after the listening ended.
  std::shared_ptr<internal::Listened> held_;
};

// Hands every message sub takes to fn, on the thread that published it and
// without the topic's lock, as SetOnChange does: fn must not wait, and it
// may start or end other subscriptions, its own too. What sub took before
// this call is handed on at once, on this thread: no publication would
// announce it, and a queue it filled would take nothing more. It lasts as
// long as the returned Listening or until the topic ends.
template <typename T>
Listening Listen(Subscription<T> sub, std::function<void(T)> fn) {
  auto held = std::make_shared<internal::ListenedTo<T>>(std::move(sub));
  auto drain = [held, fn = std::move(fn)] {
    while (held->gate().Enter()) {
      std::optional<T> message = held->subscription().TryNext();
      if (message) fn(std::move(*message));
      held->gate().Leave();
      if (!message) break;
    }
  };
  // The hook holds the subscription: ending it lets the hook go.
  held->subscription().SetOnChange(drain);
  drain();
  return Listening(std::move(held));
}

}  // namespace quorl::base
