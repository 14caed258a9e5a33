// The vault watch: raw change events of a vault folder turned into what the
// follow loop acts on, batches of vault-relative paths and the lost signal.
//
// Events flow from the shared watch hub into a bounded queue of the watch's
// own; a debounce loop judges each against the folder shape, gathers paths
// for a short delay into one de-duplicated batch that keeps growing while
// the consumer is busy, and hands newly seen folders to a walker. Whenever
// paths may have been missed (an overflow, a lost system watch, a known
// folder gone, an event outside the vault, a walk that failed) it drops what
// it gathered and gives the lost signal instead: the whole vault must be
// read again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/options.h"
#include "core/kernel/internal/adapter/filesystem/vaultwatch/folders.h"
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"
#include "core/kernel/port/vaultport/watch.h"
#include "platform/watch/event_queue.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultwatch {

using platform::watch::Event;
using port::vaultport::VaultEvent;

// The most events that may wait before the watch gives up on them.
inline constexpr size_t kMaxWaiting = 65536;
// Room of the queue the hub delivers into.
inline constexpr size_t kHubRoom = 1024;

// The bounded event queue between the hub and the debounce loop. Not
// locked: its owner locks around it.
class EventBuffer {
 public:
  explicit EventBuffer(size_t bound = kMaxWaiting) : bound_(bound) {}

  // Appends the event; past the bound every waiting event is dropped, the
  // new one too, and the overflow is remembered.
  void Put(Event event);
  void MarkOver() {
    events_.clear();
    is_over_ = true;
  }
  void Stop() { is_done_ = true; }

  struct Taken {
    std::vector<Event> Events;
    bool IsOver = false;
    bool IsDone = false;
  };
  // Everything waiting; clears the overflow, never the end.
  Taken Take();
  bool HasNews() const { return !events_.empty() || is_over_ || is_done_; }

 private:
  size_t bound_;
  std::vector<Event> events_;
  bool is_over_ = false;
  bool is_done_ = false;
};

// What the consumer takes: the ready batch and the one-slot lost signal.
class Outbox final : public port::vaultport::VaultChanges, public std::enable_shared_from_this<Outbox> {
 public:
  base::Result<VaultEvent> Next(const base::Context& ctx) override;

  // Appends the paths not in the batch yet.
  void AddReady(const std::vector<std::string>& paths);
  // Drops the ready batch and gives the lost signal (merged with one that
  // waits already).
  void Reset();
  void Close();
  // Drops the ready batch and a waiting lost signal, and closes: the
  // consumer hears only the end.
  void End();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> ready_;
  std::unordered_set<std::string> ready_set_;
  bool lost_ = false;
  bool closed_ = false;
};

// What the debounce asks of the loop that drives it, on the loop's thread.
class DebounceLoop {
 public:
  virtual ~DebounceLoop() = default;
  // Hands a newly seen folder to the walker.
  virtual void WalkFolder(const std::string& abs) = 0;
  // Drops the folders waiting to be walked.
  virtual void ClearWalks() = 0;
  // Whether the vault's path still leads to the folder the watch began on.
  virtual bool RootHolds() const = 0;
};

// The debounce state, owned by the loop alone.
class Debounce {
 public:
  using Clock = std::chrono::steady_clock;

  Debounce(Folders& folders, Outbox& out, std::chrono::nanoseconds delay, DebounceLoop& loop)
      : folders_(folders), out_(out), delay_(delay), loop_(loop) {}

  // Judges what the queue gave. After an overflow or a lost watch the events
  // taken with it are not judged: the full read that the lost signal asks
  // for comes after them and covers them.
  void HandleEvents(const EventBuffer::Taken& taken, Clock::time_point now);
  void HandleWalk(const WalkResult& result, Clock::time_point now);
  // Moves the pending paths into the ready batch once the delay passed.
  void Tick(Clock::time_point now);
  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  // The vault's folder was moved away or replaced: the watch has ended, and
  // nothing it gathered is handed on, since paths judged after the swap may
  // name another folder's files.
  bool Ended() const { return ended_; }

 private:
  void Reset();
  // Ends the watch when the root no longer holds; true when it ended.
  bool EndIfRootGone();
  void Pend(const std::string& path, Clock::time_point now);

  Folders& folders_;
  Outbox& out_;
  std::chrono::nanoseconds delay_;
  DebounceLoop& loop_;
  bool ended_ = false;
  std::vector<std::string> pending_;
  std::unordered_set<std::string> pending_set_;
  std::optional<Clock::time_point> deadline_;
};

// The vault watcher of the composition root: one hub for the program.
class Watcher final : public port::vaultport::VaultWatcher {
 public:
  Watcher(vaultconfig::Options options, std::shared_ptr<adapterlib::watchhub::Hub> hub)
      : options_(std::move(options)), hub_(std::move(hub)) {}

  // Fails when the vault folder cannot be opened or watched. A folder shape
  // that cannot be read at the start gives the lost signal at once.
  base::Result<std::shared_ptr<port::vaultport::VaultChanges>> WatchVault(
      const base::Context& ctx, const shared::note::domain::Vault& vault) override;

 private:
  vaultconfig::Options options_;
  std::shared_ptr<adapterlib::watchhub::Hub> hub_;
};

// A signal each time a file changes: fired for every event of a name that
// begins with the file's name (so "index.db" also hears "index.db-wal").
// Signals not yet taken merge into one.
class FileSignal {
 public:
  virtual ~FileSignal() = default;
  // Waits for the next signal: true, or false once the watch ended; fails
  // with ctx.Err() when ctx ends first.
  virtual base::Result<bool> Wait(const base::Context& ctx) = 0;
};

// Watches one file until ctx ends or the handle is dropped.
base::Result<std::shared_ptr<FileSignal>> WatchFile(const base::Context& ctx,
                                                    const std::shared_ptr<adapterlib::watchhub::Hub>& hub,
                                                    const std::string& path);

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultwatch
