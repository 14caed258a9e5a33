/*
 * Collects events by key and delivers each key's latest name to the matching subscribers and then
 * to the host. Publish writes into pending_ and either sets a due time or queues the key at once.
 * The scheduler thread moves due keys to ready_, where pool threads pick them up and call
 * FlushKey; Flush and Close call FlushKey on the caller's thread. Whichever call erases the
 * pending_ entry first delivers it, and the others find nothing. This state is guarded by
 * sync_->mu, which is released before handlers, the host or a clock wait run.
 */
#include "core/kernel/internal/adapterlib/eventbus/bus.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "base/wait.h"
#include "core/kernel/domain/plugin/records.h"

namespace quorl::core::kernel::internal::adapterlib::eventbus {

namespace {

constexpr std::string_view kTyping = "onTyping";

bool Matches(std::string_view pattern, std::string_view event) {
  return pattern.empty() || pattern == "*" || event.starts_with(pattern);
}

}  // namespace

std::string_view EventKey(std::string_view event) {
  return event.size() >= kTyping.size() && event.starts_with(kTyping) ? kTyping : event;
}

Bus::Bus(Options options) : options_(std::move(options)) {
  // With no worker allowed, QueueLocked would never start a thread and ready_ would never empty.
  options_.workers = std::max(options_.workers, 1);
  scheduler_ = std::thread([this] { Schedule(); });
}

Bus::~Bus() {
  base::CancelFunc wake;
  {
    std::lock_guard lock(sync_->mu);
    stopping_ = true;
    wake = wakeScheduler_;
    scheduleChanged_.notify_all();
    work_.notify_all();
  }
  if (wake) wake();
  scheduler_.join();
  for (std::thread& worker : workers_) worker.join();
}

void Bus::Publish(std::string_view event) {
  std::function<void()> wake;
  {
    std::lock_guard lock(sync_->mu);
    if (isClosed_ || event.empty()) return;
    const std::string_view key = EventKey(event);
    const base::Time now = options_.clock->Now();
    // The prefixes are tested against the key, not the name: onTypingA has the key onTyping, so
    // the prefix onTyp matches it and the prefix onTypingA does not.
    if (IsUndelayed(key)) {
      // try_emplace leaves an existing entry alone, queued flag included, so the new name is
      // assigned separately and a dispatch already queued will carry it.
      auto it = pending_.try_emplace(std::string(key), EventState{now, std::nullopt, std::string(event)}).first;
      it->second.event.assign(event);
      it->second.due.reset();
      QueueLocked(it->first, it->second);
    } else if (auto it = pending_.find(key); it != pending_.end()) {
      EventState& state = it->second;
      state.event.assign(event);
      const std::chrono::nanoseconds elapsed = now.Sub(state.firstSeen);
      if (elapsed < options_.throttleInterval) {
        // With the defaults, a publication 40 ms into the burst gets min(210, 50) and is due at 90
        // ms; one at 220 ms gets min(30, 50) and is due at 250 ms.
        wake = ArmLocked(state, now, std::min(options_.throttleInterval - elapsed, options_.debounceDelay));
      } else {
        // The burst has lasted long enough: deliver it now.
        state.due.reset();
        QueueLocked(it->first, state);
      }
    } else {
      auto [added, _] = pending_.emplace(std::string(key), EventState{now, std::nullopt, std::string(event)});
      wake = ArmLocked(added->second, now, options_.debounceDelay);
    }
  }
  if (wake) wake();
}

bool Bus::IsUndelayed(std::string_view key) const {
  return std::ranges::any_of(options_.undelayed, [key](const std::string& prefix) { return key.starts_with(prefix); });
}

std::function<void()> Bus::ArmLocked(EventState& state, base::Time now, std::chrono::nanoseconds d) {
  state.due = now.Add(d);
  if (!armedDue_) {
    // The scheduler waits for a change, or is about to look at the keys.
    isScheduleChanged_ = true;
    scheduleChanged_.notify_one();
    return nullptr;
  }
  // A later due time needs no wake-up: the scheduler wakes at the time it had armed, finds this
  // key not yet due and arms again.
  if (*state.due < *armedDue_) return wakeScheduler_;
  return nullptr;
}

void Bus::QueueLocked(const std::string& key, EventState& state) {
  // One queued dispatch takes the key with every later publication.
  if (state.queued || isClosed_) return;
  state.queued = true;
  // Counted when queued, not when begun, so Close and IsSettled also see dispatches no worker has
  // taken.
  ++inFlight_;
  ready_.push_back(key);
  if (idleWorkers_ > 0) {
    work_.notify_one();
  } else if (workers_.size() < static_cast<size_t>(options_.workers)) {
    workers_.emplace_back([this] { Work(); });
  }
  // Otherwise a busy worker takes it when it is done.
}

void Bus::Schedule() {
  std::unique_lock lock(sync_->mu);
  while (!stopping_) {
    const base::Time now = options_.clock->Now();
    std::optional<base::Time> earliest;
    for (auto& [key, state] : pending_) {
      if (!state.due) continue;
      if (*state.due <= now) {
        state.due.reset();
        QueueLocked(key, state);
      } else if (!earliest || *state.due < *earliest) {
        earliest = state.due;
      }
    }
    if (!earliest) {
      scheduleChanged_.wait(lock, [&] { return stopping_ || isScheduleChanged_; });
      isScheduleChanged_ = false;
      continue;
    }
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    // Both are set before the lock is released, so a Publish during the wait can compare its due
    // time and end the wait.
    armedDue_ = earliest;
    wakeScheduler_ = cancel;
    lock.unlock();
    // Whether the time came or a cancel ended the wait makes no difference: the loop reads the
    // clock and pending_ afresh.
    const base::Timer timer = options_.clock->At(*earliest);
    (void)timer.Wait(ctx);
    cancel();
    lock.lock();
    armedDue_.reset();
    wakeScheduler_ = nullptr;
    isScheduleChanged_ = false;
  }
}

void Bus::Work() {
  std::unique_lock lock(sync_->mu);
  for (;;) {
    ++idleWorkers_;
    work_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
    --idleWorkers_;
    if (stopping_) return;
    const std::string key = std::move(ready_.front());
    ready_.pop_front();
    lock.unlock();
    // A dispatch of its own has no caller to cancel it.
    const base::Error err = FlushKey(base::Context::Background(), key);
    // Reported before inFlight_ drops, so once Close has seen it reach zero the errors have been
    // handed over.
    if (err && options_.errors != nullptr) options_.errors->Report(err);
    lock.lock();
    if (--inFlight_ == 0) sync_->drained.notify_all();
  }
}

base::Error Bus::FlushKey(const base::Context& ctx, const std::string& key) {
  std::string event;
  std::vector<std::shared_ptr<const Handler>> handlers;
  Trigger* host = nullptr;
  {
    std::lock_guard lock(sync_->mu);
    auto it = pending_.find(key);
    if (it == pending_.end()) return {};  // another dispatch took it
    event = std::move(it->second.event);
    // Erased before the handlers run, so a publication during the dispatch begins a new burst with
    // its own firstSeen.
    pending_.erase(it);
    for (const auto& [pattern, subs] : subscribers_) {
      if (!Matches(pattern, event)) continue;
      // The shared pointers keep handlers alive without the lock; one collected here is still
      // called if its hold is released meanwhile.
      for (const Subscriber& sub : subs) handlers.push_back(sub.handler);
    }
    host = options_.host;
  }
  std::vector<base::Error> errs;
  for (const auto& handler : handlers) {
    if (auto done = (*handler)(ctx, event); !done) errs.push_back(done.error());
  }
  if (host != nullptr) {
    TriggerOutcome outcome = host->TriggerEvent(domain::plugin::WithCaller(ctx, {.Who = "Events"}), event);
    errs.push_back(std::move(outcome.Err));
  }
  return base::Join(std::move(errs));
}

base::Hold Bus::Subscribe(std::string pattern, Handler handler) {
  uint64_t id = 0;
  {
    std::lock_guard lock(sync_->mu);
    id = ++nextSubID_;
    subscribers_[pattern].push_back({id, std::make_shared<const Handler>(std::move(handler))});
  }
  return base::Hold([this, pattern = std::move(pattern), id] {
    std::lock_guard lock(sync_->mu);
    auto it = subscribers_.find(pattern);
    if (it == subscribers_.end()) return;
    std::erase_if(it->second, [id](const Subscriber& sub) { return sub.id == id; });
    if (it->second.empty()) subscribers_.erase(it);
  });
}

base::Result<void> Bus::Flush(const base::Context& ctx) {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(sync_->mu);
    // Copied first because FlushKey takes the same lock and erases entries; a key that another
    // dispatch takes meanwhile yields no error.
    for (const auto& [key, _] : pending_) keys.push_back(key);
  }
  std::vector<base::Error> errs;
  for (const std::string& key : keys) errs.push_back(FlushKey(ctx, key));
  if (base::Error err = base::Join(std::move(errs))) return base::Fail(err);
  return base::Ok();
}

base::Result<void> Bus::Close(const base::Context& ctx) {
  {
    std::lock_guard lock(sync_->mu);
    if (isClosed_) return base::Ok();
    // From here Publish adds nothing and QueueLocked queues nothing, so the Flush below meets
    // every key still pending.
    isClosed_ = true;
  }
  base::Error err;
  if (auto flushed = Flush(ctx); !flushed) err = flushed.error();
  std::unique_lock lock(sync_->mu);
  if (!base::WaitUntil(ctx, lock, sync_->drained, sync_, [&] { return inFlight_ == 0; })) {
    err = base::Join({err, base::Errorf("wait for event dispatch: %w", ctx.Err())});
  }
  if (err) return base::Fail(err);
  return base::Ok();
}

bool Bus::IsSettled() const {
  std::lock_guard lock(sync_->mu);
  if (inFlight_ > 0) return false;
  const base::Time now = options_.clock->Now();
  // A key already due but not yet seen by the scheduler counts as unsettled; one due in the future
  // does not.
  return std::none_of(pending_.begin(), pending_.end(),
                      [&](const auto& entry) { return entry.second.due && *entry.second.due <= now; });
}

}  // namespace quorl::core::kernel::internal::adapterlib::eventbus
