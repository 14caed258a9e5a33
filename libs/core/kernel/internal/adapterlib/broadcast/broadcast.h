// In-process publish and subscribe for the page's watch streams: vault
// changes, focus places, tabs to show, live edits and tab-link events.
//
// Every subscriber has a bounded queue of its own; publishing never waits for
// a subscriber. A message that finds a queue full is dropped for that
// subscriber alone, which is then lagging: with a fallback, the next message
// offered to it is first turned into its substitute (such as "reload
// everything"). With coalescing on, a new message replaces a waiting one of
// the same topic, unless that one must not be lost.
#pragma once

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
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "base/wait.h"

namespace quorl::core::kernel::internal::adapterlib::broadcast {

// Set before the first Subscribe and never changed afterwards. The callbacks
// run under the broadcaster's lock: they must not call into it.
template <typename T>
struct Options {
  // Applied to a message offered to a lagging subscriber.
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
  // The most messages waiting per subscriber; 0 or below counts as 1.
  int capacity = 0;
};

template <typename T>
class Broadcaster;

namespace internal {

template <typename T>
struct Subscriber {
  std::deque<T> waiting;
  bool is_lagging = false;
  bool closed = false;
};

template <typename T>
struct Core {
  explicit Core(Options<T> o) : options(std::move(o)) {}

  const Options<T> options;
  std::mutex mu;
  // One for every subscriber: woken on each change of any waiting list.
  std::condition_variable changed;
  uint64_t next = 0;
  std::map<uint64_t, std::shared_ptr<Subscriber<T>>> subscribers;

  size_t EffectiveCapacity() const { return options.capacity < 1 ? 1 : static_cast<size_t>(options.capacity); }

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
    if (sub.waiting.size() >= EffectiveCapacity()) return false;
    sub.waiting.push_back(std::move(message));
    return true;
  }
};

}  // namespace internal

// One subscriber's stream: what was published after it subscribed, front
// first. Leaving (Cancel or destruction) drops what still waits.
template <typename T>
class Subscription {
 public:
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      Cancel();
      core_ = std::move(other.core_);
      sub_ = std::move(other.sub_);
      id_ = other.id_;
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { Cancel(); }

  // The oldest waiting message, waiting while there is none; none once the
  // subscription was cancelled. Fails with ctx.Err() when ctx ends first.
  base::Result<std::optional<T>> Next(const base::Context& ctx) {
    if (!core_) return std::optional<T>();
    internal::Core<T>& c = *core_;
    std::unique_lock lock(c.mu);
    internal::Subscriber<T>& s = *sub_;
    if (!base::WaitUntil(ctx, lock, c.changed, core_, [&s] { return s.closed || !s.waiting.empty(); })) {
      return base::Fail(ctx.Err());
    }
    if (s.closed) return std::optional<T>();
    T message = std::move(s.waiting.front());
    s.waiting.pop_front();
    return std::optional<T>(std::move(message));
  }

  // Leaves the broadcaster: no later Publish reaches this subscription and a
  // waiting Next ends. Later calls do nothing.
  void Cancel() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mu);
      if (core_->subscribers.erase(id_) > 0) {
        sub_->closed = true;
        sub_->waiting.clear();
      }
    }
    core_->changed.notify_all();
  }

  // How many messages wait, for tests.
  size_t Waiting() const {
    std::lock_guard lock(core_->mu);
    return sub_->waiting.size();
  }

 private:
  friend class Broadcaster<T>;
  Subscription(std::shared_ptr<internal::Core<T>> core, std::shared_ptr<internal::Subscriber<T>> sub, uint64_t id)
      : core_(std::move(core)), sub_(std::move(sub)), id_(id) {}

  std::shared_ptr<internal::Core<T>> core_;
  std::shared_ptr<internal::Subscriber<T>> sub_;
  uint64_t id_ = 0;
};

template <typename T>
class Broadcaster {
 public:
  explicit Broadcaster(Options<T> options = {}) : core_(std::make_shared<internal::Core<T>>(std::move(options))) {}
  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;

  // Offers message to every current subscriber without waiting for any.
  void Publish(const T& message) const {
    internal::Core<T>& c = *core_;
    bool any = false;
    {
      std::lock_guard lock(c.mu);
      for (auto& [id, sub] : c.subscribers) {
        const bool taken =
            c.Queue(*sub, sub->is_lagging && c.options.fallback ? c.options.fallback(message) : T(message));
        sub->is_lagging = !taken;
        any = any || taken;
      }
    }
    if (any) c.changed.notify_all();
  }

  // A stream of what is published from now on; nothing earlier is replayed.
  Subscription<T> Subscribe() const {
    std::lock_guard lock(core_->mu);
    const uint64_t id = core_->next++;
    auto sub = std::make_shared<internal::Subscriber<T>>();
    core_->subscribers.emplace(id, sub);
    return Subscription<T>(core_, std::move(sub), id);
  }

  // The most messages waiting per subscriber.
  int GetCapacity() const { return static_cast<int>(core_->EffectiveCapacity()); }

  size_t Subscribers() const {
    std::lock_guard lock(core_->mu);
    return core_->subscribers.size();
  }

 private:
  std::shared_ptr<internal::Core<T>> core_;
};

}  // namespace quorl::core::kernel::internal::adapterlib::broadcast
