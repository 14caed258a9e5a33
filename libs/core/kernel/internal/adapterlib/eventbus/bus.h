// The bus on which the plugin host announces named events ("onFilesChanged:"
// and a vault id, ...). Events come in bursts, so the bus turns each burst of
// one event key into one dispatch: 50 ms after the burst went quiet, and never
// later than 250 ms after it began. A dispatch hands the burst's latest name
// to the in-process subscribers and then to the host trigger (the plugin
// events role). Keys named undelayed, whose emitter spaces them out itself,
// go at once instead.
//
// Timers: one scheduler thread waits on the clock for the earliest due key;
// dispatches run on a small pool of threads that grows to a few on demand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/hold.h"
#include "base/result.h"
#include "base/time.h"
#include "core/kernel/domain/plugin/records.h"

namespace quorl::core::kernel::internal::adapterlib::eventbus {

// What the host trigger answers: the plugins the event was handed to, and
// every failure on the way (joined), if any.
using TriggerOutcome = base::Partial<std::vector<std::string>>;

// The bus's consumer beyond its subscribers.
class Trigger {
 public:
  virtual ~Trigger() = default;
  virtual TriggerOutcome TriggerEvent(const base::Context& ctx, const std::string& event) = 0;
};

using Handler = std::function<base::Result<void>(const base::Context& ctx, const std::string& event)>;

struct Options {
  Trigger* host = nullptr;  // optional; must outlive the bus
  std::chrono::nanoseconds debounceDelay = std::chrono::milliseconds(50);
  // The longest a key stays pending after its first publication.
  std::chrono::nanoseconds throttleInterval = std::chrono::milliseconds(250);
  base::Clock* clock = nullptr;  // required; must outlive the bus
  // Where errors of dispatches without a caller go; dropped without one.
  // Must outlive the bus.
  const domain::plugin::ErrorReport* errors = nullptr;
  // The most dispatches that run at once.
  int workers = 4;
  // Keys that begin with one of these are dispatched at once, with whatever
  // of the key was pending: their emitters space them out already.
  std::vector<std::string> undelayed;
};

// The key of an event: the name, except that every name of at least 8 bytes
// beginning "onTyping" shares the key "onTyping".
std::string_view EventKey(std::string_view event);

class Bus {
 public:
  explicit Bus(Options options);
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  // Stops the threads: dispatches not yet begun are dropped, running ones
  // are waited for. Close first to have pending keys delivered.
  ~Bus();

  // Ignored when the name is empty or the bus is closed.
  void Publish(std::string_view event);

  // Handlers of a pattern that is empty, "*", or a byte prefix of the event
  // name are called, in subscription order within the pattern, while the
  // returned hold lasts. The hold must not outlive the bus.
  base::Hold Subscribe(std::string pattern, Handler handler);

  // Dispatches every pending key now on the calling thread; the errors joined.
  base::Result<void> Flush(const base::Context& ctx);

  // Closes the bus for good: pending keys are dispatched now, then the
  // dispatches under way are waited for until ctx ends ("wait for event
  // dispatch: %w" then). A second Close returns at once.
  base::Result<void> Close(const base::Context& ctx);

  // Whether no key is due and no dispatch is queued or running: what a test
  // that moves a fake clock waits for before it looks.
  bool IsSettled() const;

 private:
  struct EventState {
    base::Time firstSeen;
    std::optional<base::Time> due;  // absent: no timer armed
    std::string event;
    bool queued = false;  // a dispatch of the key waits for the pool
  };
  struct Subscriber {
    uint64_t id;
    std::shared_ptr<const Handler> handler;
  };
  // Owned together so that a waiter's wake-up may outlive the bus.
  struct Sync {
    std::mutex mu;
    std::condition_variable drained;
  };

  bool IsUndelayed(std::string_view key) const;
  // Arms the key's timer to fire after d; wakes the scheduler when it waits
  // for something later. The scheduler's wake-up to call is returned.
  std::function<void()> ArmLocked(EventState& state, base::Time now, std::chrono::nanoseconds d);
  // Counts and queues a dispatch of the key unless the bus is closed or one
  // is queued already.
  void QueueLocked(const std::string& key, EventState& state);
  base::Error FlushKey(const base::Context& ctx, const std::string& key);
  void Schedule();
  void Work();

  Options options_;
  std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();
  std::map<std::string, EventState, std::less<>> pending_;
  std::map<std::string, std::vector<Subscriber>, std::less<>> subscribers_;
  uint64_t nextSubID_ = 0;
  bool isClosed_ = false;
  int inFlight_ = 0;  // queued and running timer-driven dispatches
  bool stopping_ = false;

  // The scheduler.
  std::condition_variable scheduleChanged_;
  bool isScheduleChanged_ = false;
  std::optional<base::Time> armedDue_;  // what the scheduler waits for now
  base::CancelFunc wakeScheduler_;      // ends that wait early

  // The pool.
  std::condition_variable work_;
  std::deque<std::string> ready_;
  int idleWorkers_ = 0;
  std::vector<std::thread> workers_;
  std::thread scheduler_;
};

}  // namespace quorl::core::kernel::internal::adapterlib::eventbus
