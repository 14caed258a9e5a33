/*
 * Turns saves of one settings file into lists of changed settings, with a queue for each
 * subscriber. The first Subscribe runs Begin, which starts a joiner thread on the folder watch and
 * then reads the baseline. The joiner and Events::Refresh both end in RefreshLocked, which
 * compares a new read with that baseline and pushes the difference. The mutex of Events::State is
 * taken before that of a queue, never the other way round. During a period the reader's methods
 * run under it, so they must not call back into the same Events.
 */
#include "core/kernel/internal/adapter/settingevents/settingevents.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/wait.h"
#include "platform/watch/event_queue.h"

namespace quorl::core::kernel::internal::adapter::settingevents {
namespace {

namespace fs = std::filesystem;
using platform::watch::EventKind;
using platform::watch::EventQueue;

}  // namespace

// ---- Changes

struct Changes::State {
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<std::vector<Setting>> queue;
  bool closed = false;
};

Changes::Changes() : s_(std::make_shared<State>()) {}

base::Result<std::optional<std::vector<Setting>>> Changes::Next(const base::Context& ctx) {
  State& s = *s_;
  std::unique_lock lock(s.mu);
  if (!base::WaitUntil(ctx, lock, s.cv, s_, [&s] { return !s.queue.empty() || s.closed; })) {
    return base::Fail(ctx.Err());
  }
  // Close empties the queue under this mutex, so past this check at least one list is there and
  // front() is valid.
  if (s.closed) return std::optional<std::vector<Setting>>();
  auto changed = std::move(s.queue.front());
  s.queue.pop_front();
  return std::optional<std::vector<Setting>>(std::move(changed));
}

size_t Changes::Pending() const {
  std::lock_guard lock(s_->mu);
  return s_->queue.size();
}

bool Changes::IsClosed() const {
  std::lock_guard lock(s_->mu);
  return s_->closed;
}

void Changes::Push(std::vector<Setting> changed) {
  {
    std::lock_guard lock(s_->mu);
    // Checked under the lock, so a refresh that races with Close cannot add a list after the queue
    // was cleared.
    if (s_->closed) return;
    s_->queue.push_back(std::move(changed));
  }
  s_->cv.notify_all();
}

bool Changes::Close() {
  {
    std::lock_guard lock(s_->mu);
    // The result picks one winner: when two threads unsubscribe at once, only the one that gets
    // true goes on to Leave.
    if (s_->closed) return false;
    s_->closed = true;
    s_->queue.clear();
  }
  s_->cv.notify_all();
  return true;
}

Subscription ClosedSubscription() {
  auto changes = std::make_shared<Changes>();
  changes->Close();
  return {changes, [] {}};
}

// ---- Diff

bool IsSaveEvent(std::string_view name, const platform::watch::Event& event) {
  // A lost event may have been the save.
  if (event.Kind == EventKind::Lost) return true;
  // For "/c/quorl/quorl.json" the last slash is at 8, so the text from 9 on, "quorl.json", is
  // compared. A path without a slash is compared whole.
  const size_t slash = event.Path.rfind('/');
  return std::string_view(event.Path).substr(slash == std::string::npos ? 0 : slash + 1) == name;
}

// Walks both snapshots side by side, which relies on Values iterating in ascending key order. With
// {a:1, b:2} before and {b:3, c:4} after it yields a as "null", then b as 3, then c as 4.
std::vector<Setting> Diff(const Values& before, const Values& after) {
  std::vector<Setting> changed;
  auto o = before.begin();
  auto n = after.begin();
  while (o != before.end() || n != after.end()) {
    if (n == after.end() || (o != before.end() && o->first < n->first)) {
      // The old value is not looked at, so a key that held "null" and is now gone is still listed.
      changed.push_back({domain::settings::SplitPath(o->first), "null"});
      ++o;
    } else if (o == before.end() || n->first < o->first) {
      changed.push_back({domain::settings::SplitPath(n->first), n->second});
      ++n;
    } else {
      if (o->second != n->second) changed.push_back({domain::settings::SplitPath(n->first), n->second});
      ++o;
      ++n;
    }
  }
  return changed;
}

// ---- Events

struct Events::State {
  // The watch of one active period: the hub's follower and the joiner task.
  class Watch {
   public:
    Watch(base::Hold stop_hub, base::Context ctx, base::CancelFunc cancel, std::thread joiner)
        : stop_hub_(std::move(stop_hub)), ctx_(std::move(ctx)), cancel_(std::move(cancel)),
          joiner_(std::move(joiner)) {}
    ~Watch() {
      // The order matters: the joiner may be blocked in Pop or Sleep on this context, so the join
      // could wait forever without the cancel before it.
      stop_hub_.Release();
      cancel_();
      if (joiner_.joinable()) joiner_.join();
    }

   private:
    base::Hold stop_hub_;
    base::Context ctx_;
    base::CancelFunc cancel_;
    std::thread joiner_;
  };

  struct Subscriber {
    std::shared_ptr<Changes> changes;
    base::DoneRegistration leave_when_done;
  };

  std::mutex mu;
  base::Clock* clock = nullptr;
  std::unique_ptr<base::Clock> own_clock;
  std::map<uint64_t, Subscriber> subscribers;
  uint64_t next_id = 1;
  std::optional<Values> values;  // none while idle
  std::optional<Source> source;
  std::unique_ptr<Watch> watch;

  void Report(const base::Error& err) const {
    if (source && source->Reader != nullptr) source->Reader->ReportError(err);
  }

  // Under mu, from the first subscriber.
  void Begin(Source given, const std::weak_ptr<State>& self);
  std::unique_ptr<Watch> StartWatch(const std::weak_ptr<State>& self);
  // Under mu: what the caller must drop after releasing mu.
  std::unique_ptr<Watch> End() {
    // Clearing both makes the state idle: a joiner still waiting for mu then finds no source and
    // reads nothing, unless a new period has begun by then.
    source.reset();
    values.reset();
    return std::move(watch);
  }
  void Leave(uint64_t id);
  void RefreshLocked(ValuesSource& read);
};

std::unique_ptr<Events::State::Watch> Events::State::StartWatch(const std::weak_ptr<State>& self) {
  const fs::path file(source->Path);
  const std::string folder = file.parent_path().string();
  std::error_code ec;
  // Made first so that there is a folder to watch before any settings were saved. A failure here
  // or below is reported and gives no watch, yet the period goes on with the program's own
  // refreshes.
  if (!folder.empty()) fs::create_directories(folder, ec);
  if (ec) {
    Report(base::Errorf("make the settings folder %s: %s", folder, ec.message()));
    return nullptr;
  }
  if (!source->Hub) {
    Report(adapterlib::watchhub::ErrNoHub());
    return nullptr;
  }
  EventQueue queue(kWatchRoom);
  auto stop = source->Hub->Watch(folder.empty() ? "." : folder, false, queue);
  if (!stop) {
    Report(stop.error());
    return nullptr;
  }
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The thread holds the state weakly, since the state owns the thread through its watch and a
  // strong reference would keep both alive.
  std::thread joiner([ctx, queue, self, name = file.filename().string(), clock = clock] {
    for (;;) {
      auto event = queue.Pop(ctx);
      if (!event) return;
      if (!IsSaveEvent(name, *event)) continue;
      if (!clock->Sleep(ctx, kJoinWindow)) return;
      // Drained before the read, so a save that comes later still has its event queued and gets a
      // refresh of its own. With a first event at 0 ms, one at 40 ms is dropped here at 100 ms,
      // while one at 130 ms opens a new window. Later events do not extend the window.
      queue.TakeAll();  // the rest of the burst
      auto state = self.lock();
      if (!state) return;
      // Declared after state, so the mutex is unlocked before the reference that keeps it alive is
      // let go.
      std::lock_guard lock(state->mu);
      if (state->source && state->source->Reader != nullptr) state->RefreshLocked(*state->source->Reader);
    }
  });
  return std::make_unique<Watch>(std::move(*stop), ctx, cancel, std::move(joiner));
}

void Events::State::Begin(Source given, const std::weak_ptr<State>& self) {
  source = std::move(given);
  // Watching starts before the baseline is read: a save in between is then either in the baseline
  // or followed by an event. The other order could miss it. The joiner cannot refresh early, as
  // the caller holds mu.
  watch = StartWatch(self);
  auto read = source->Reader != nullptr ? source->Reader->ReadValues() : base::Result<Values>(Values{});
  if (read) {
    values = std::move(*read);
    return;
  }
  Report(read.error());
  values = source->Reader != nullptr ? source->Reader->InitialValues() : Values{};
}

void Events::State::RefreshLocked(ValuesSource& read) {
  if (!values) return;
  auto now = read.ReadValues();
  if (!now) {
    // The old baseline stays, so the next read that succeeds is compared with the last good values
    // and no change is lost.
    Report(now.error());
    return;
  }
  auto changed = Diff(*values, *now);
  values = std::move(*now);
  if (changed.empty()) return;
  // Pushed under mu, which gives every queue the lists in the order of the refreshes. Each
  // subscriber gets a copy.
  for (auto& [id, subscriber] : subscribers) subscriber.changes->Push(changed);
}

void Events::State::Leave(uint64_t id) {
  std::unique_ptr<Watch> ended;
  // Declared outside the locked block, so the registration inside it is also destroyed after mu is
  // released.
  Subscriber leaving;
  {
    std::lock_guard lock(mu);
    auto found = subscribers.find(id);
    if (found == subscribers.end()) return;
    leaving = std::move(found->second);
    subscribers.erase(found);
    if (subscribers.empty()) ended = End();
  }
  // The joiner takes mu, so it is stopped outside it.
  ended.reset();
}

Events::Events(EventsOptions options) : s_(std::make_shared<State>()) {
  s_->clock = options.clock;
  if (!s_->clock) {
    s_->own_clock = std::make_unique<base::RealClock>();
    s_->clock = s_->own_clock.get();
  }
}

Events::~Events() {
  std::unique_ptr<State::Watch> ended;
  std::map<uint64_t, State::Subscriber> left;
  {
    std::lock_guard lock(s_->mu);
    left = std::move(s_->subscribers);
    // A moved-from map has no promised content, so it is emptied explicitly.
    s_->subscribers.clear();
    ended = s_->End();
  }
  ended.reset();
  for (auto& [id, subscriber] : left) subscriber.changes->Close();
}

Subscription Events::Subscribe(Source source, const base::Context* until) {
  auto changes = std::make_shared<Changes>();
  uint64_t id = 0;
  {
    std::lock_guard lock(s_->mu);
    if (s_->subscribers.empty()) s_->Begin(std::move(source), s_);
    // Ids are not reused when a subscriber leaves, so a late Leave cannot remove someone else.
    id = s_->next_id++;
    s_->subscribers[id].changes = changes;
  }
  std::weak_ptr<State> weak = s_;
  auto unsubscribe = [weak, id, changes] {
    // Closing comes first and lets go of the queue's mutex before Leave takes mu. The weak
    // reference lets a subscription outlive the Events.
    if (!changes->Close()) return;
    if (auto state = weak.lock()) state->Leave(id);
  };
  if (until) {
    // Registered outside mu: an ended context runs it here at once.
    auto registration = until->OnDone(unsubscribe);
    std::lock_guard lock(s_->mu);
    // If the context had already ended, the callback has removed the entry by now and the
    // registration is simply dropped.
    if (auto found = s_->subscribers.find(id); found != s_->subscribers.end()) {
      found->second.leave_when_done = std::move(registration);
    }
  }
  return {changes, unsubscribe};
}

void Events::Refresh(ValuesSource& read) {
  std::lock_guard lock(s_->mu);
  s_->RefreshLocked(read);
}

size_t Events::Subscribers() const {
  std::lock_guard lock(s_->mu);
  return s_->subscribers.size();
}

// ---- Feed

Subscription Feed::SubscribeUntil(const base::Context* until) const {
  if (!o_.events || o_.source == nullptr) return ClosedSubscription();
  // Asked on each call, but the path is used only by the subscriber that starts a period.
  auto path = o_.source->LocateFile();
  if (!path) {
    o_.source->ReportError(path.error());
    return ClosedSubscription();
  }
  return o_.events->Subscribe(Source{o_.source, o_.hub, *path}, until);
}

Subscription Feed::Subscribe() const { return SubscribeUntil(nullptr); }
Subscription Feed::Subscribe(const base::Context& ctx) const { return SubscribeUntil(&ctx); }

void Feed::Refresh() {
  if (o_.events && o_.source != nullptr) o_.events->Refresh(*o_.source);
}

}  // namespace quorl::core::kernel::internal::adapter::settingevents
