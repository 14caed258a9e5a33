/*
 * Turns the events of a shared hub into batches of changed paths for a vault, or into plain
 * signals for one file. For a vault, a forwarder thread moves events from the hub's queue into a
 * buffer, a loop thread judges them and gathers paths, and a walker thread lists new folders and
 * passes its results back to the loop. The gathering state belongs to the loop thread alone, while
 * buffer and walk lists share one mutex and the outbox has its own. Cancelling the context wakes
 * and ends all three threads. The file watch needs just one thread, which filters events by name.
 */
#include "core/kernel/internal/adapter/filesystem/vaultwatch/vaultwatch.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "base/format.h"
#include "base/wait.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultwatch {
namespace {

using platform::watch::EventKind;
using platform::watch::EventQueue;

// Which folder a vault's path leads to: the folder's identity and the path
// with every link resolved, so that a link put in the folder's place, even
// one to the folder moved away, is another root.
struct RootId {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string real;
  friend bool operator==(const RootId&, const RootId&) = default;
};

// Links are resolved first and the resolved path is then looked up, so device, inode and path
// describe the same target. Either step failing is an error, which a later root check takes as the
// root being gone.
base::Result<RootId> ReadRootId(const std::string& root) {
  char resolved[PATH_MAX];
  if (::realpath(root.c_str(), resolved) == nullptr) {
    return base::Fail(base::Errorf("watch %s: %w", root, platform::MakeSysError("resolve", root, errno)));
  }
  struct stat st {};
  if (::stat(resolved, &st) != 0) {
    return base::Fail(base::Errorf("watch %s: %w", root, platform::MakeSysError("stat", resolved, errno)));
  }
  return RootId{st.st_dev, st.st_ino, resolved};
}

}  // namespace

void EventBuffer::Put(Event event) {
  if (event.Kind == EventKind::Lost) {
    MarkOver();
    return;
  }
  // With a bound of 2, a third event clears the two waiting and is dropped itself. A fourth is
  // stored again, but is taken together with the overflow mark and so not judged.
  if (events_.size() < bound_) {
    events_.push_back(std::move(event));
    return;
  }
  MarkOver();
}

EventBuffer::Taken EventBuffer::Take() {
  Taken taken{std::move(events_), is_over_, is_done_};
  // A moved-from vector has no promised content, so it is emptied explicitly. The end mark is left
  // set, which keeps HasNews true from then on.
  events_.clear();
  is_over_ = false;
  return taken;
}

// The lost signal goes out before a batch, since paths in the batch were added after the reset
// that raised it. Closed comes last and is repeated on every later call. The outbox must be owned
// by a shared pointer, or shared_from_this throws.
base::Result<VaultEvent> Outbox::Next(const base::Context& ctx) {
  std::unique_lock lock(mu_);
  const bool ready = base::WaitUntil(ctx, lock, cv_, shared_from_this(),
                                     [this] { return lost_ || !ready_.empty() || closed_; });
  if (!ready) return base::Fail(ctx.Err());
  if (lost_) {
    lost_ = false;
    return VaultEvent{VaultEvent::Kind::Lost, {}};
  }
  if (!ready_.empty()) {
    VaultEvent batch{VaultEvent::Kind::Batch, std::move(ready_)};
    ready_.clear();
    // The set must be emptied with the list. A path left in it would count as already waiting and
    // never be reported again.
    ready_set_.clear();
    return batch;
  }
  return VaultEvent{VaultEvent::Kind::Closed, {}};
}

void Outbox::AddReady(const std::vector<std::string>& paths) {
  {
    std::lock_guard lock(mu_);
    for (const auto& path : paths) {
      if (ready_set_.insert(path).second) ready_.push_back(path);
    }
  }
  cv_.notify_all();
}

void Outbox::Reset() {
  {
    std::lock_guard lock(mu_);
    ready_.clear();
    ready_set_.clear();
    lost_ = true;
  }
  cv_.notify_all();
}

void Outbox::End() {
  {
    std::lock_guard lock(mu_);
    ready_.clear();
    ready_set_.clear();
    lost_ = false;
    closed_ = true;
  }
  cv_.notify_all();
}

// Unlike End, this keeps what is waiting: Next still hands out a lost signal or batch before it
// reports the end.
void Outbox::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool Debounce::EndIfRootGone() {
  // The end is final: a root that comes back later does not revive the watch.
  if (ended_) return true;
  if (loop_.RootHolds()) return false;
  ended_ = true;
  pending_.clear();
  pending_set_.clear();
  deadline_.reset();
  loop_.ClearWalks();
  out_.End();
  return true;
}

// The root is checked first, so that a swapped folder ends the watch instead of asking for a full
// read of the wrong one.
void Debounce::Reset() {
  if (EndIfRootGone()) return;
  pending_.clear();
  pending_set_.clear();
  deadline_.reset();
  loop_.ClearWalks();
  out_.Reset();
}

void Debounce::Pend(const std::string& path, Clock::time_point now) {
  if (pending_set_.insert(path).second) pending_.push_back(path);
  // A later path never pushes the timer back: under a steady stream of
  // changes a path still waits at most one delay.
  if (!deadline_) deadline_ = now + delay_;
}

void Debounce::HandleEvents(const EventBuffer::Taken& taken, Clock::time_point now) {
  if (ended_) return;
  if (taken.IsOver) {
    Reset();
    // The consumer may have taken the first signal while the folders were being read, so a failed
    // reload raises it again.
    if (folders_.Reload()) Reset();
    return;
  }
  for (const auto& event : taken.Events) {
    // A reset for an earlier event of this round may have found the root gone.
    if (ended_) return;
    const Concern concern = folders_.GetConcernedPaths(event.Path, event.Kind);
    if (concern.IsWholeVault) {
      Reset();
      // Later events are still judged, and their paths start a new batch behind the lost signal.
      continue;
    }
    if (!concern.Folder.empty()) loop_.WalkFolder(concern.Folder);
    if (concern.Path) Pend(*concern.Path, now);
  }
}

void Debounce::HandleWalk(const WalkResult& result, Clock::time_point now) {
  if (ended_) return;
  // A new folder that holds no file brings no path to report, yet it is a
  // change the files pane must show: the lost signal has the whole vault
  // read again, and the pages list their folders again with it. Files that
  // land in it later have events of their own (it is watched before it is
  // read).
  if (result.IsWholeVault || result.Paths.empty()) {
    Reset();
    return;
  }
  // A file found by the walk and also named by an event is pended once.
  for (const auto& path : result.Paths) Pend(path, now);
}

void Debounce::Tick(Clock::time_point now) {
  if (!deadline_ || now < *deadline_) return;
  // Paths are judged by name, so once the root is swapped they may lead
  // into another folder; the lost signal of the swap may still be on its way.
  if (EndIfRootGone()) return;
  // With the deadline cleared, the next pended path starts a fresh delay.
  deadline_.reset();
  out_.AddReady(pending_);
  pending_.clear();
  pending_set_.clear();
}

namespace {

// One vault watch with its three tasks: the forwarder, the debounce loop
// and the walker. Dropping it ends the watch and waits for the tasks.
class Running final : public port::vaultport::VaultChanges, private DebounceLoop {
 public:
  // The hub places the folders' new subfolders; it lives as long as the
  // watch.
  Running(const base::Context& parent, std::shared_ptr<adapterlib::watchhub::Hub> hub,
          std::unique_ptr<Folders> folders, std::shared_ptr<Outbox> out, EventQueue hub_queue,
          base::Hold stop_hub, std::chrono::nanoseconds delay, std::string root, RootId start)
      : hub_(std::move(hub)),
        folders_(std::move(folders)),
        out_(std::move(out)),
        hub_queue_(std::move(hub_queue)),
        stop_hub_(std::move(stop_hub)),
        delay_(delay),
        root_(std::move(root)),
        start_(std::move(start)) {
    // This must come before the threads start, because the walker reads the placer without a lock.
    folders_->SetPlacer(hub_.get());
    auto [ctx, cancel] = base::WithCancel(parent);
    ctx_ = ctx;
    cancel_ = cancel;
    wake_on_end_ = ctx_.OnDone([this] {
      // Taking the lock closes the gap between a waiter's check of the context and its sleep, in
      // which a notification would be lost.
      std::lock_guard lock(mu_);
      cv_.notify_all();
      walk_cv_.notify_all();
    });
    forwarder_ = std::thread([this] { Forward(); });
    loop_ = std::thread([this] { Loop(); });
  }

  // Cancelling comes first, as the joins rely on it. The registration is stopped after them, since
  // the threads may still need its wake-up to leave their waits. The walker is joined by the loop
  // thread.
  ~Running() override {
    cancel_();
    if (forwarder_.joinable()) forwarder_.join();
    if (loop_.joinable()) loop_.join();
    wake_on_end_.Stop();
  }

  base::Result<VaultEvent> Next(const base::Context& ctx) override { return out_->Next(ctx); }

 private:
  void Forward() {
    for (;;) {
      // The wait for an event happens outside the lock, or the loop could not take the buffer
      // meanwhile.
      auto event = hub_queue_.Pop(ctx_);
      std::lock_guard lock(mu_);
      if (!event) {
        // A queue that ends by itself is marked for the loop. After a cancel no mark is needed, as
        // the loop checks the context itself.
        if (!ctx_.Done()) buffer_.Stop();
        cv_.notify_all();
        return;
      }
      buffer_.Put(std::move(*event));
      cv_.notify_all();
    }
  }

  void Walk() {
    for (;;) {
      std::string folder;
      {
        std::unique_lock lock(mu_);
        walk_cv_.wait(lock, [this] { return !to_walk_.empty() || stop_walker_ || ctx_.Done(); });
        // Stopping wins over waiting folders, which are then left unwalked.
        if (stop_walker_ || ctx_.Done()) return;
        folder = std::move(to_walk_.front());
        to_walk_.pop_front();
      }
      // The walk runs without the lock, so slow disk reads hold up neither the forwarder nor the
      // loop. Its result is queued rather than handled here, which keeps the debounce on one
      // thread.
      WalkResult result = folders_->GetPathsUnder(ctx_, folder);
      std::lock_guard lock(mu_);
      walked_.push_back(std::move(result));
      cv_.notify_all();
    }
  }

  // Called by the debounce on the loop's thread: the walker's list is shared.
  void WalkFolder(const std::string& abs) override {
    // The loop has let go of this mutex before it calls the debounce. Calling with it held would
    // deadlock.
    std::lock_guard lock(mu_);
    to_walk_.push_back(abs);
    walk_cv_.notify_all();
  }
  void ClearWalks() override {
    std::lock_guard lock(mu_);
    // A walk already under way is not stopped, and its result still reaches the debounce.
    to_walk_.clear();
  }
  bool RootHolds() const override {
    const auto now = ReadRootId(root_);
    // A root that can't be read counts as gone, just like one that leads elsewhere.
    return now && *now == start_;
  }

  void Loop() {
    std::thread walker([this] { Walk(); });
    Debounce debounce(*folders_, *out_, delay_, *this);
    for (;;) {
      EventBuffer::Taken taken;
      std::vector<WalkResult> walked;
      {
        std::unique_lock lock(mu_);
        auto ready = [this] { return buffer_.HasNews() || !walked_.empty() || ctx_.Done(); };
        // A deadline exists while paths are pending. The wait then ends at that time even without
        // news, so that Tick can hand them on.
        if (auto deadline = debounce.Deadline()) {
          cv_.wait_until(lock, *deadline, ready);
        } else {
          cv_.wait(lock, ready);
        }
        if (ctx_.Done()) break;
        taken = buffer_.Take();
        walked = std::move(walked_);
        walked_.clear();
      }
      const auto now = Debounce::Clock::now();
      debounce.HandleEvents(taken, now);
      for (const auto& result : walked) debounce.HandleWalk(result, now);
      // The clock is read again because judging events may have taken long enough for the deadline
      // to pass.
      debounce.Tick(Debounce::Clock::now());
      if (taken.IsDone || debounce.Ended()) break;
    }
    {
      // The walker is stopped and joined before the outbox closes, so no walk is running once the
      // consumer hears the end.
      std::lock_guard lock(mu_);
      stop_walker_ = true;
      walk_cv_.notify_all();
    }
    walker.join();
    out_->Close();
    stop_hub_.Release();
  }

  // Members are destroyed in reverse order, so the hub declared first outlives the folders, which
  // keep a bare pointer to it.
  std::shared_ptr<adapterlib::watchhub::Hub> hub_;
  std::unique_ptr<Folders> folders_;
  std::shared_ptr<Outbox> out_;
  EventQueue hub_queue_;
  base::Hold stop_hub_;
  std::chrono::nanoseconds delay_;
  const std::string root_;  // the vault's path
  const RootId start_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  base::DoneRegistration wake_on_end_;

  // Guards the buffer, both walk lists and the stop flag. The loop waits on cv_, the walker on
  // walk_cv_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable walk_cv_;
  EventBuffer buffer_;
  std::deque<std::string> to_walk_;
  std::vector<WalkResult> walked_;
  bool stop_walker_ = false;

  std::thread forwarder_;
  std::thread loop_;
};

class FileWatch final : public FileSignal {
 public:
  // The hub lives as long as the watch: its follower is given back first.
  FileWatch(const base::Context& parent, std::shared_ptr<adapterlib::watchhub::Hub> hub, std::string name,
            EventQueue queue, base::Hold stop)
      : hub_(std::move(hub)), name_(std::move(name)), queue_(std::move(queue)), stop_(std::move(stop)) {
    auto [ctx, cancel] = base::WithCancel(parent);
    ctx_ = ctx;
    cancel_ = cancel;
    relay_ = std::thread([this] { Relay(); });
  }
  ~FileWatch() override {
    // The cancel makes Pop return without an event, which ends the relay so that it can be joined.
    cancel_();
    relay_.join();
  }

  base::Result<bool> Wait(const base::Context& ctx) override {
    std::unique_lock lock(*mu_);
    const bool ready = base::WaitUntil(ctx, lock, *cv_, mu_, [this] { return signalled_ || closed_; });
    if (!ready) return base::Fail(ctx.Err());
    // A signal still waiting is given out before the end: after a change and then a close, the
    // first call returns true and the next false.
    if (signalled_) {
      signalled_ = false;
      return true;
    }
    return false;
  }

 private:
  void Relay() {
    for (;;) {
      auto event = queue_.Pop(ctx_);
      if (!event) break;
      const auto slash = event->Path.rfind('/');
      const std::string_view last = std::string_view(event->Path).substr(slash == std::string::npos ? 0 : slash + 1);
      // A lost event counts as a change, because one to this file may have been among those
      // missed.
      if (event->Kind == EventKind::Lost || last.starts_with(name_)) {
        std::lock_guard lock(*mu_);
        signalled_ = true;
        cv_->notify_all();
      }
    }
    stop_.Release();
    std::lock_guard lock(*mu_);
    closed_ = true;
    cv_->notify_all();
  }

  std::shared_ptr<adapterlib::watchhub::Hub> hub_;
  std::string name_;
  EventQueue queue_;
  base::Hold stop_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::condition_variable> cv_ = std::make_shared<std::condition_variable>();
  bool signalled_ = false;
  bool closed_ = false;
  std::thread relay_;
};

}  // namespace

base::Result<std::shared_ptr<port::vaultport::VaultChanges>> Watcher::WatchVault(
    const base::Context& ctx, const shared::note::domain::Vault& vault) {
  QUORL_ASSIGN_OR_RETURN(auto reader, vaultreader::Open(vault.Path, options_));
  auto [folders, unread] = Folders::Read(reader);
  if (!hub_) return base::Fail(adapterlib::watchhub::ErrNoHub());
  EventQueue queue(kHubRoom);
  // The watch holds the hub, so the hub lives as long as its follower.
  QUORL_ASSIGN_OR_RETURN(base::Hold stop, hub_->Watch(reader->Root(), true, queue));
  auto out = std::make_shared<Outbox>();
  // Raised before the tasks start, so the consumer's first call already gets the lost signal.
  if (unread) out->Reset();
  QUORL_ASSIGN_OR_RETURN(RootId start, ReadRootId(reader->Root()));
  return std::shared_ptr<port::vaultport::VaultChanges>(
      std::make_shared<Running>(ctx, hub_, std::move(folders), std::move(out), std::move(queue), std::move(stop),
                                options_.GetDebounceDelay(), reader->Root(), std::move(start)));
}

base::Result<std::shared_ptr<FileSignal>> WatchFile(const base::Context& ctx,
                                                    const std::shared_ptr<adapterlib::watchhub::Hub>& hub,
                                                    const std::string& path) {
  if (!hub) return base::Fail(adapterlib::watchhub::ErrNoHub());
  std::error_code ec;
  // The parent folder is watched and the relay filters by name, so the file need not exist yet.
  // Making the path absolute gives a bare "index.db" a parent: in "/v" it becomes folder "/v" and
  // name "index.db".
  const auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return base::Fail(base::Errorf("watch %s: %s", path, ec.message()));
  const std::string name = absolute.filename().string();
  EventQueue queue(kHubRoom);
  QUORL_ASSIGN_OR_RETURN(base::Hold stop, hub->Watch(absolute.parent_path().string(), false, queue));
  return std::shared_ptr<FileSignal>(std::make_shared<FileWatch>(ctx, hub, name, std::move(queue), std::move(stop)));
}

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultwatch
