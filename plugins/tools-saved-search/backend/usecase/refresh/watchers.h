// Who watches each saved search and whether a run of it is under way or
// queued; and one pending wake-up per vault for the end of the next cooldown.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/bounded_queue.h"
#include "base/clock.h"
#include "base/time.h"
#include "base/timers.h"

namespace quorl::plugins::tools_saved_search::backend::refresh {

// What a watcher hears: a new result (ComputedAt not zero) or a change of
// whether the search is running or queued.
struct Change {
  base::Time ComputedAt;
  bool IsRunning = false;

  friend bool operator==(const Change&, const Change&) = default;
};

// A listener's side of its changes. Shared by the registry, which sends and
// closes, and the reader, which may outlive its registration.
using Changes = std::shared_ptr<base::BoundedQueue<Change>>;

struct WatchKey {
  std::string vault;
  std::string path;

  friend auto operator<=>(const WatchKey&, const WatchKey&) = default;
};

class Watchers {
 public:
  static constexpr size_t kQueued = 16;

  // stop removes the listener once, however often it is called; the last
  // listener's stop calls on_last (with the registry's lock held) before the
  // queue closes.
  std::pair<Changes, std::function<void()>> Add(const std::string& vault, const std::string& path,
                                                std::function<void()> on_last);
  void Begin(const std::string& vault, const std::string& path);
  void End(const std::string& vault, const std::string& path, base::Time computed_at);
  void Queue(const std::string& vault, const std::string& path);
  void Unqueue(const std::string& vault, const std::string& path);
  bool IsRunning(const std::string& vault, const std::string& path) const;
  bool IsWatched(const std::string& vault, const std::string& path) const;

 private:
  bool IsRunningLocked(const WatchKey& key) const;
  void SendLocked(const WatchKey& key, const Change& change);

  mutable std::mutex mu_;
  int64_t next_ = 0;
  std::map<WatchKey, std::map<int64_t, Changes>> listeners_;
  std::map<WatchKey, int64_t> running_;
  std::map<WatchKey, bool> queued_;
};

// One pending one-shot wake-up per vault, on the given clock.
class VaultTimers {
 public:
  explicit VaultTimers(std::shared_ptr<base::Clock> clock) : timers_(std::move(clock)) {}
  // Replaces the vault's wake-up; a delay of 0 or less only stops it. A
  // function that has already started runs on.
  void Set(const std::string& vault, std::chrono::nanoseconds delay, std::function<void()> fn);

 private:
  struct Pending {
    base::CancelTimer cancel;
    uint64_t generation = 0;
  };
  std::mutex mu_;
  uint64_t generation_ = 0;
  std::map<std::string, Pending> pending_;
  base::Timers timers_;  // last: its thread stops before the table goes
};

}  // namespace quorl::plugins::tools_saved_search::backend::refresh
