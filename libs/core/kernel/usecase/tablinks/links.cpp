/*
 * Keeps a shared roster of windows, their tabs and the linked groups of tabs, and carries tabs
 * from one window to another. Links, Windows and Transfers are thin handles on one State: they
 * lock its mutex, call its helpers and publish the resulting snapshot or event. A window first
 * opens a watch, which makes it live, and only then do its tab reports count. Ownership changes go
 * through SetOwner, which also settles transfers that the change overtakes. A transfer ends by
 * pushing one code into its Outcome, and timers end those that nobody completes.
 */
#include "core/kernel/usecase/tablinks/links.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "base/timers.h"

namespace quorl::core::kernel::usecase::tablinks {

namespace {

using domain::tablink::Highlight;
using domain::tablink::MovedTab;
using domain::tablink::PathSync;

template <typename T>
bool Contains(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Room for one code is enough because a transfer is settled once. The push does not wait for a
// reader, so it can happen under the lock.
Outcome NewOutcome() { return std::make_shared<base::BoundedQueue<MoveError>>(1); }

// Used only when LinksOptions brings no topic of its own.
base::TopicOptions<Event> DefaultEvents() {
  return {
      .capacity = 1024,
      .is_latest = true,
      .is_ordered = true,
      .get_topic = [](const Event& e) { return domain::tablink::TopicOf(e); },
  };
}

}  // namespace

// The helpers expect the caller to hold mu; ExpireWindow is the exception and locks it itself,
// since a timer calls it. Timer callbacks keep a weak pointer, so a State must be owned by a
// shared_ptr, as NewLinks arranges, and a pending timer does not prolong its life.
struct State : std::enable_shared_from_this<State> {
  // A tab on its way to a window that was live when the move began. The result queue is shared
  // with the caller of Move.
  struct MoveRec {
    std::string id;
    std::string target;
    Outcome result;
    base::CancelTimer cancel;
  };

  // A tab on its way to a window that is not known yet.
  struct DetachRec {
    std::string id;
    SavedTab tab;
    std::string window_id;  // the window that took it up; empty until one reads it
    Outcome result;
    base::CancelTimer cancel;
  };

  // What is under way for one tab. EndMove and EndDetach erase the map entry once neither half is
  // left.
  struct Transfer {
    std::optional<MoveRec> move;
    std::optional<DetachRec> detach;
  };

  struct Removal {
    uint64_t serial = 0;  // which removal a firing timer belongs to
    base::CancelTimer cancel;
    bool has_accepted = false;  // took a tab before it connected
  };

  struct WatchSlot {
    // A slot stays listed after cancellation, so the window counts as live until the watch is
    // closed.
    uint64_t id = 0;
    base::CancelFunc stop;
    bool is_canceled = false;
  };

  struct Entry {
    std::vector<std::string> tab_ids;
    // Set once tab_ids has been written; RemoveWindow skips an entry without it.
    bool is_reported = false;
    Window info;
    // Tells whether the id already stands in window_order, which keeps it from being added twice.
    bool is_listed = false;
    // Tabs this window reported while another window held on to them. They pass to it if that
    // owner's last watch closes.
    std::vector<Tab> claims;
    std::vector<WatchSlot> watches;
    std::optional<Removal> removal;

    // tab_ids needs no test of its own, because is_reported is set whenever ids are stored there.
    bool IsEmpty() const { return !is_reported && !is_listed && claims.empty() && watches.empty() && !removal; }
  };

  explicit State(LinksOptions options)
      : events(options.events ? std::move(*options.events) : DefaultEvents()), timers(std::move(options.clock)) {}

  std::mutex mu;
  base::Topic<Event> events;
  // roster
  std::map<std::string, Tab> tabs;
  // Tab ids in the order they were first seen. It must hold the same ids as tabs, because
  // TakeSnapshot looks each one up with at(), which throws on a missing key.
  std::vector<std::string> order;
  std::map<std::string, Entry> windows;
  std::vector<std::string> window_order;
  std::vector<Group> groups;
  int next_group = 0;
  // transit
  std::map<std::string, Transfer> transfers;
  uint64_t next_move = 0;
  // Move id to the window that took the tab, kept for kGrace so that a repeated Accept still gets
  // success.
  std::map<std::string, std::string> accepted;
  uint64_t next_serial = 0;
  uint64_t next_watch = 0;
  base::Timers timers;  // last: its callbacks reach the members above

  // --- groups ---
  std::optional<size_t> Find(const std::string& tab_id) const {
    // Gives an index into groups, which is good only until a group is erased. A tab belongs to at
    // most one group.
    for (size_t i = 0; i < groups.size(); ++i) {
      if (Contains(groups[i].TabIDs, tab_id)) return i;
    }
    return std::nullopt;
  }

  // The lowest color from 1 to 4 that no group uses: with 1 and 3 taken it is 2. When all four are
  // taken, groups start to share color 1.
  int NextColor() const {
    for (int color = 1; color <= 4; ++color) {
      if (std::none_of(groups.begin(), groups.end(), [color](const Group& g) { return g.ColorIndex == color; })) {
        return color;
      }
    }
    return 1;
  }

  // Returns false only when both tabs already share a group, which lets Link skip a needless
  // snapshot.
  bool Join(const std::string& first, const std::string& second) {
    const std::optional<size_t> a = Find(first);
    const std::optional<size_t> b = Find(second);
    if (a && b) {
      if (*a == *b) return false;
      Group& ga = groups[*a];
      for (const std::string& id : groups[*b].TabIDs) {
        if (!Contains(ga.TabIDs, id)) ga.TabIDs.push_back(id);
      }
      // The first tab's group keeps its own path; only when it has none does it take over path and
      // title together from the second.
      if (ga.Path.empty()) {
        ga.Path = groups[*b].Path;
        ga.Title = groups[*b].Title;
      }
      // Erasing comes last because it shifts the later groups and would invalidate the reference
      // ga.
      groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(*b));
      return true;
    }
    if (a) {
      groups[*a].TabIDs.push_back(second);
      return true;
    }
    if (b) {
      groups[*b].TabIDs.push_back(first);
      return true;
    }
    Group g;
    g.ID = "group-" + std::to_string(++next_group);
    g.ColorIndex = NextColor();
    g.TabIDs = {first, second};
    groups.push_back(std::move(g));
    return true;
  }

  bool Remove(const std::string& tab_id) {
    const std::optional<size_t> i = Find(tab_id);
    if (!i) return false;
    std::vector<std::string>& ids = groups[*i].TabIDs;
    std::erase(ids, tab_id);
    // One tab alone is not linked to anything: taking "a" out of {a, b} dissolves the group and
    // leaves "b" ungrouped.
    if (ids.size() < 2) groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(*i));
    return true;
  }

  // --- snapshots ---
  bool IsLive(const std::string& window_id) const {
    // A window is live while it has at least one watch. One that merely waits out its removal
    // timer is not.
    auto it = windows.find(window_id);
    return it != windows.end() && !it->second.watches.empty();
  }

  std::vector<Window> ListWindows() const {
    std::vector<Window> out;
    for (const std::string& id : window_order) {
      if (IsLive(id)) out.push_back(windows.at(id).info);
    }
    // The main window goes first, while the others keep the order of their first report.
    std::stable_partition(out.begin(), out.end(), [](const Window& w) { return w.IsMain; });
    return out;
  }

  Snapshot TakeSnapshot() const {
    Snapshot s;
    s.Groups = groups;
    for (const std::string& id : order) s.Tabs.push_back(tabs.at(id));
    s.Windows = ListWindows();
    return s;
  }

  // Runs under mu, so snapshots are published in the same order as the changes they show.
  void PublishSnapshot() { events.Publish(Event{.Snapshot = std::make_shared<const Snapshot>(TakeSnapshot())}); }

  // --- forgetting tabs ---
  void DropTab(const std::string& tab_id) {
    tabs.erase(tab_id);
    std::erase(order, tab_id);
    Remove(tab_id);
  }

  // Called when a window stops reporting a tab. During a detach the source window may well report
  // first, and dropping the tab then would also lose its group.
  void ForgetTab(const std::string& tab_id) {
    auto t = transfers.find(tab_id);
    if (t != transfers.end() && t->second.detach) return;  // the new window is to take it over
    DropTab(tab_id);
  }

  // Clears what ForgetTab spared once the detach has ended without a new owner. If the owner still
  // lists the tab, it never left and stays.
  void DropUnreportedTab(const std::string& tab_id) {
    auto it = tabs.find(tab_id);
    if (it == tabs.end()) return;
    auto owner = windows.find(it->second.WindowID);
    if (owner != windows.end() && Contains(owner->second.tab_ids, tab_id)) return;
    DropTab(tab_id);
    PublishSnapshot();
  }

  // --- transit ---
  void EndMove(const std::string& tab_id, MoveError code) {
    auto t = transfers.find(tab_id);
    if (t == transfers.end() || !t->second.move) return;
    // The record leaves the map before its code is pushed, so a second call finds nothing and
    // cannot settle the move twice.
    MoveRec move = std::move(*t->second.move);
    t->second.move.reset();
    if (!t->second.detach) transfers.erase(t);
    if (move.cancel) (void)move.cancel();
    (void)move.result->TryPush(code);
  }

  void EndDetach(const std::string& tab_id, MoveError code) {
    auto t = transfers.find(tab_id);
    if (t == transfers.end() || !t->second.detach) return;
    DetachRec detach = std::move(*t->second.detach);
    t->second.detach.reset();
    if (!t->second.move) transfers.erase(t);
    if (detach.cancel) (void)detach.cancel();
    (void)detach.result->TryPush(code);
  }

  void EndTransfers(const std::string& tab_id, MoveError code) {
    EndMove(tab_id, code);
    EndDetach(tab_id, code);
  }

  // The ids are gathered first because ending a transfer can erase from the map being walked.
  void EndMovesInto(const std::string& window_id) {
    std::vector<std::string> moves;
    std::vector<std::string> detaches;
    for (const auto& [tab_id, t] : transfers) {
      if (t.move && t.move->target == window_id) moves.push_back(tab_id);
      if (t.detach && t.detach->window_id == window_id) detaches.push_back(tab_id);
    }
    for (const std::string& id : moves) EndMove(id, MoveError::kWindowClosed);
    for (const std::string& id : detaches) EndDetach(id, MoveError::kWindowClosed);
  }

  void RecordAccepted(const std::string& move_id, const std::string& window_id) {
    accepted[move_id] = window_id;
    (void)timers.After(kGrace, [weak = weak_from_this(), move_id] {
      if (auto s = weak.lock()) {
        std::lock_guard lock(s->mu);
        s->accepted.erase(move_id);
      }
    });
  }

  // --- roster ---
  void AddToWindow(const std::string& window_id, const std::string& tab_id) {
    Entry& e = windows[window_id];
    if (!Contains(e.tab_ids, tab_id)) e.tab_ids.push_back(tab_id);
    e.is_reported = true;
  }

  void RemoveFromWindow(const std::string& window_id, const std::string& tab_id) {
    Entry& e = windows[window_id];
    std::erase(e.tab_ids, tab_id);
    e.is_reported = true;
  }

  // Entries are created freely by windows[id], so this is what keeps ids of departed windows from
  // piling up.
  void EraseIfEmpty(const std::string& window_id) {
    auto it = windows.find(window_id);
    if (it != windows.end() && it->second.IsEmpty()) windows.erase(it);
  }

  // --- ownership ---
  void SetOwner(const std::string& window_id, Tab tab) {
    std::optional<std::string> previous;
    if (auto it = tabs.find(tab.ID); it != tabs.end()) previous = it->second.WindowID;
    tab.WindowID = window_id;
    const std::string tab_id = tab.ID;
    tabs[tab_id] = std::move(tab);
    // A new tab or an unchanged owner leaves transfers alone, so the source window can go on
    // reporting a tab while its move is pending.
    if (!previous || *previous == window_id) return;
    // Another window took the tab, so the move is canceled. A move aimed at this very window stays
    // pending until Accept or its timeout ends it.
    if (auto t = transfers.find(tab_id); t != transfers.end() && t->second.move && t->second.move->target != window_id) {
      EndMove(tab_id, MoveError::kCanceled);
    }
    if (auto t = transfers.find(tab_id); t != transfers.end() && t->second.detach) {
      // A report from the window that read the detached tab counts as acceptance. Recording the id
      // lets its later Accept succeed as well.
      if (t->second.detach->window_id == window_id) {
        RecordAccepted(t->second.detach->id, window_id);
        EndDetach(tab_id, MoveError::kSuccess);
      } else {
        EndDetach(tab_id, MoveError::kCanceled);
      }
    }
    RemoveFromWindow(*previous, tab_id);
  }

  // Refuses a tab whose other owner is live or took tabs in before connecting. An owner that is
  // only waiting to be removed gives way. The caller still has to add the id to the window's
  // tab_ids.
  bool AcceptTab(const std::string& window_id, const Tab& tab) {
    auto it = tabs.find(tab.ID);
    if (it != tabs.end() && it->second.WindowID != window_id) {
      auto owner = windows.find(it->second.WindowID);
      if (owner != windows.end()) {
        const Entry& e = owner->second;
        if (!e.watches.empty() || (e.removal && e.removal->has_accepted)) return false;
      }
    }
    if (it == tabs.end()) order.push_back(tab.ID);
    SetOwner(window_id, tab);
    return true;
  }

  void TakeTab(const std::string& window_id, const std::string& tab_id) {
    auto it = tabs.find(tab_id);
    if (it == tabs.end()) return;
    KeepAcceptingWindow(window_id);
    // SetOwner takes the tab by value, so it works on a copy while it overwrites the entry behind
    // the iterator.
    SetOwner(window_id, it->second);
    AddToWindow(window_id, tab_id);
    PublishSnapshot();
  }

  std::vector<std::string> ListClaimers() const {
    std::vector<std::string> out;
    for (const auto& [id, e] : windows) {
      if (!e.claims.empty()) out.push_back(id);  // the map keeps them in ascending byte order
    }
    return out;
  }

  // Hands the tabs of a departing window to those that claimed them. If "w2" and "w3" both claim a
  // tab of "w1", "w2" gets it; the owner is then no longer "w1", so "w3" keeps its claim for
  // later.
  void MoveClaimedTabs(const std::string& window_id) {
    for (const std::string& claimer : ListClaimers()) {
      std::vector<Tab> kept;
      std::vector<Tab> claims = std::move(windows[claimer].claims);
      for (Tab& claim : claims) {
        auto it = tabs.find(claim.ID);
        if (it == tabs.end() || it->second.WindowID != window_id) {
          kept.push_back(std::move(claim));
          continue;
        }
        const std::string id = claim.ID;
        SetOwner(claimer, std::move(claim));
        Entry& e = windows[claimer];
        if (!Contains(e.tab_ids, id)) e.tab_ids.push_back(id);
        e.is_reported = true;
      }
      windows[claimer].claims = std::move(kept);
    }
  }

  // When a grouped tab changes windows, the mates its old window still owns are expected in the
  // same report. With {a, b} owned by "w1", a report from "w2" that takes only "a" makes "b"
  // forgotten, unless it is being detached.
  void DropUnreportedGroupMates(const std::vector<std::string>& reported,
                                const std::map<std::string, std::string>& previous_owners) {
    for (const auto& [tab_id, previous] : previous_owners) {
      const std::optional<size_t> g = Find(tab_id);
      if (!g) continue;
      // A copy, since ForgetTab edits the group and may erase it.
      const std::vector<std::string> mates = groups[*g].TabIDs;
      for (const std::string& mate : mates) {
        if (mate == tab_id || Contains(reported, mate)) continue;
        auto it = tabs.find(mate);
        if (it != tabs.end() && it->second.WindowID == previous) ForgetTab(mate);
      }
    }
  }

  // --- removal ---
  void ScheduleWindowRemoval(const std::string& window_id) {
    const uint64_t serial = ++next_serial;
    base::CancelTimer cancel = timers.After(kGrace, [weak = weak_from_this(), window_id, serial] {
      if (auto s = weak.lock()) s->ExpireWindow(window_id, serial);
    });
    // The fresh Removal starts with has_accepted unset; KeepAcceptingWindow sets it afterwards.
    windows[window_id].removal = Removal{.serial = serial, .cancel = std::move(cancel)};
  }

  void CancelWindowRemoval(const std::string& window_id) {
    auto it = windows.find(window_id);
    if (it == windows.end() || !it->second.removal) return;
    if (it->second.removal->cancel) (void)it->second.removal->cancel();
    it->second.removal.reset();
    EraseIfEmpty(window_id);
  }

  void ExpireWindow(const std::string& window_id, uint64_t serial) {
    std::lock_guard lock(mu);
    auto it = windows.find(window_id);
    // A timer may already be waiting for the lock when its removal is canceled. If removal 3 was
    // replaced by 4 meanwhile, the serials differ and the late timer does nothing.
    if (it == windows.end() || !it->second.removal || it->second.removal->serial != serial) return;
    it->second.removal.reset();
    RemoveWindow(window_id);
    // RemoveWindow returns early for a window that never reported, so its bare entry is erased
    // here.
    EraseIfEmpty(window_id);
  }

  // Lets a window take a tab before its first watch opens. The removal timer bounds the wait: if
  // the window does not connect in time, it is removed along with its tabs.
  void KeepAcceptingWindow(const std::string& window_id) {
    if (IsLive(window_id)) return;
    Entry& e = windows[window_id];
    if (!e.removal) ScheduleWindowRemoval(window_id);
    windows[window_id].removal->has_accepted = true;
  }

  void RemoveWindow(const std::string& window_id) {
    auto it = windows.find(window_id);
    if (it == windows.end() || !it->second.is_reported) return;
    // The ids are moved out because EraseIfEmpty may free the entry before they are forgotten.
    std::vector<std::string> held = std::move(it->second.tab_ids);
    it->second.tab_ids.clear();
    it->second.is_reported = false;
    it->second.info = Window{};
    it->second.is_listed = false;
    std::erase(window_order, window_id);
    EraseIfEmpty(window_id);
    for (const std::string& id : held) ForgetTab(id);
    PublishSnapshot();
  }

  void CloseWatch(const std::string& window_id, uint64_t watch_id) {
    auto it = windows.find(window_id);
    if (it != windows.end()) {
      std::erase_if(it->second.watches, [watch_id](const WatchSlot& w) { return w.id == watch_id; });
      // Other watches keep the window live, so only the last one to close triggers the steps
      // below.
      if (!it->second.watches.empty()) return;
    }
    EndMovesInto(window_id);
    // Its own claims go first, so that a window that has left is not handed tabs later.
    windows[window_id].claims.clear();
    MoveClaimedTabs(window_id);
    PublishSnapshot();
    // Unclaimed tabs stay in the roster for kGrace, which lets a window that reconnects find them
    // and their groups intact.
    ScheduleWindowRemoval(window_id);
  }
};

// --- Watch ---

void Watch::Close() {
  if (!state_) return;
  // Moving the pointer out makes a second Close do nothing. The local copy is declared before the
  // lock, so State outlives the unlocking.
  std::shared_ptr<State> state = std::move(state_);
  events_.Cancel();
  std::lock_guard lock(state->mu);
  state->CloseWatch(window_id_, id_);
}

// --- Links ---

void Links::Link(const std::string& source, const std::string& target) const {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  // Both tabs must be in the roster, so a group cannot start with an unknown id.
  if (source == target || !s.tabs.contains(source) || !s.tabs.contains(target)) return;
  if (s.Join(source, target)) s.PublishSnapshot();
}

void Links::Unlink(const std::string& tab_id) const {
  std::lock_guard lock(state_->mu);
  if (state_->Remove(tab_id)) state_->PublishSnapshot();
}

bool Links::SyncPath(const std::string& source, const std::string& path, const std::string& title) const {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  const std::optional<size_t> g = s.Find(source);
  if (!g) return false;
  Group& group = s.groups[*g];
  group.Path = path;
  group.Title = title;
  // Only the sync event goes out here; the new path and title show up in whatever snapshot is
  // taken next.
  s.events.Publish(Event{.Sync = std::make_shared<const PathSync>(PathSync{group.ID, source, path, title})});
  return true;
}

// --- Windows ---

std::unique_ptr<port::window::LinkWatch> Windows::Watch(const std::string& window_id) const {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  s.CancelWindowRemoval(window_id);
  // Subscribing and taking the snapshot happen under one lock, so no roster change falls between
  // the starting state and the events that follow.
  base::Subscription<Event> events = s.events.Subscribe(base::Context::Background());
  auto [stop, fire] = base::WithCancel(base::Context::Background());
  const uint64_t id = ++s.next_watch;
  s.windows[window_id].watches.push_back(State::WatchSlot{.id = id, .stop = fire});
  return std::unique_ptr<tablinks::Watch>(
      new tablinks::Watch(s.TakeSnapshot(), std::move(events), stop, window_id, id, state_));
}

void Windows::Cancel(const std::string& window_id) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->windows.find(window_id);
  if (it == state_->windows.end()) return;
  // This only signals the watches. The roster changes when their holders call Close.
  for (State::WatchSlot& w : it->second.watches) {
    if (w.is_canceled) continue;
    w.is_canceled = true;
    w.stop();
  }
}

Snapshot Windows::GetSnapshot() const {
  std::lock_guard lock(state_->mu);
  return state_->TakeSnapshot();
}

void Windows::Highlight(const std::string& window_id, bool is_on) const {
  std::lock_guard lock(state_->mu);
  if (!state_->IsLive(window_id)) return;
  state_->events.Publish(
      Event{.Highlight = std::make_shared<const domain::tablink::Highlight>(domain::tablink::Highlight{window_id, is_on})});
}

void Windows::WriteTabs(const Window& window, const std::vector<Tab>& tabs) const {
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  const std::string& id = window.ID;
  if (!s.IsLive(id)) return;
  {
    State::Entry& e = s.windows[id];
    if (!e.is_listed) {
      s.window_order.push_back(id);
      e.is_listed = true;
    }
    e.info = window;
  }
  std::vector<std::string> reported;
  std::map<std::string, std::string> previous_owners;
  std::vector<Tab> claims;
  for (Tab tab : tabs) {
    tab.WindowID = id;
    // A repeated id that was already accepted is ignored, so the first of the duplicates counts.
    if (Contains(reported, tab.ID)) continue;
    std::optional<std::string> previous;
    if (auto it = s.tabs.find(tab.ID); it != s.tabs.end()) previous = it->second.WindowID;
    if (s.AcceptTab(id, tab)) {
      reported.push_back(tab.ID);
      if (previous && *previous != id) previous_owners[tab.ID] = *previous;
      continue;
    }
    auto t = s.transfers.find(tab.ID);
    // A tab in transfer to this window is not a claim, because Accept will bring it over.
    const bool is_coming = t != s.transfers.end() && ((t->second.move && t->second.move->target == id) ||
                                                      (t->second.detach && t->second.detach->window_id == id));
    if (!is_coming) claims.push_back(std::move(tab));
  }
  const std::vector<std::string> old = s.windows[id].tab_ids;
  for (const std::string& tab_id : old) {
    // Tabs the window held before and no longer reports are forgotten, except those being
    // detached.
    if (!Contains(reported, tab_id)) s.ForgetTab(tab_id);
  }
  State::Entry& e = s.windows[id];
  e.tab_ids = reported;
  // An empty report counts too: the window then holds no tabs.
  e.is_reported = true;
  e.claims = std::move(claims);
  s.DropUnreportedGroupMates(reported, previous_owners);
  s.PublishSnapshot();
}

size_t Windows::Entries() const {
  std::lock_guard lock(state_->mu);
  return state_->windows.size();
}

size_t Windows::Subscribers() const { return state_->events.Subscribers(); }

// --- Transfers ---

Outcome Transfers::Move(const std::string& window_id, const std::string& target, const SavedTab& tab) const {
  Outcome outcome = NewOutcome();
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  // A refused move still returns an Outcome, with its code already inside, so the caller reads
  // every result the same way.
  if (window_id == target || !s.IsLive(target)) {
    (void)outcome->TryPush(MoveError::kWindowClosed);
    return outcome;
  }
  if (auto it = s.tabs.find(tab.ID); it != s.tabs.end() && it->second.WindowID != window_id) {
    (void)outcome->TryPush(MoveError::kNotOwner);
    return outcome;
  }
  // Starting again cancels what was pending for this tab, so its earlier caller gets an answer.
  s.EndTransfers(tab.ID, MoveError::kCanceled);
  const std::string move_id = "move-" + std::to_string(++s.next_move);
  base::CancelTimer cancel = s.timers.After(kMoveLimit, [weak = s.weak_from_this(), tab_id = tab.ID, move_id] {
    auto st = weak.lock();
    if (!st) return;
    std::lock_guard lock(st->mu);
    auto t = st->transfers.find(tab_id);
    // The id check protects a newer move: a late timer of "move-1" must not end "move-2" of the
    // same tab.
    if (t != st->transfers.end() && t->second.move && t->second.move->id == move_id) {
      st->EndMove(tab_id, MoveError::kTimedOut);
    }
  });
  s.transfers[tab.ID].move = State::MoveRec{move_id, target, outcome, std::move(cancel)};
  // The source window remains the owner until the target accepts.
  s.events.Publish(Event{.Move = std::make_shared<const MovedTab>(MovedTab{target, move_id, tab})});
  return outcome;
}

void Transfers::CancelMove(const std::string& tab_id, const Outcome& outcome) const {
  std::lock_guard lock(state_->mu);
  auto t = state_->transfers.find(tab_id);
  // Comparing the queue pointer ties the call to its own move, so a caller whose move was replaced
  // cannot cancel the newer one.
  if (t != state_->transfers.end() && t->second.move && t->second.move->result == outcome) {
    state_->EndMove(tab_id, MoveError::kCanceled);
  }
}

MoveError Transfers::Accept(const std::string& window_id, const std::string& tab_id,
                            const std::string& move_id) const {
  if (window_id.empty() || move_id.empty()) return MoveError::kTimedOut;
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  auto t = s.transfers.find(tab_id);
  if (t != s.transfers.end() && t->second.move && t->second.move->id == move_id &&
      t->second.move->target == window_id) {
    // SetOwner leaves a move to this window alone, so the move can be ended with success after the
    // tab has changed hands.
    s.TakeTab(window_id, tab_id);
    s.EndMove(tab_id, MoveError::kSuccess);
    s.RecordAccepted(move_id, window_id);
    return MoveError::kSuccess;
  }
  t = s.transfers.find(tab_id);
  if (t != s.transfers.end() && t->second.detach && t->second.detach->id == move_id &&
      t->second.detach->window_id == window_id) {
    // Ended before TakeTab, so that SetOwner finds no detach left to settle.
    s.EndDetach(tab_id, MoveError::kSuccess);
    s.TakeTab(window_id, tab_id);
    s.RecordAccepted(move_id, window_id);
    return MoveError::kSuccess;
  }
  auto a = s.accepted.find(move_id);
  // A repeated call for a finished move succeeds for the window that took the tab; any other gets
  // kTimedOut.
  return a != s.accepted.end() && a->second == window_id ? MoveError::kSuccess : MoveError::kTimedOut;
}

Outcome Transfers::Detach(const SavedTab& tab) const {
  Outcome outcome = NewOutcome();
  std::lock_guard lock(state_->mu);
  State& s = *state_;
  s.EndTransfers(tab.ID, MoveError::kCanceled);
  const std::string move_id = "move-" + std::to_string(++s.next_move);
  base::CancelTimer cancel = s.timers.After(kGrace, [weak = s.weak_from_this(), tab_id = tab.ID, move_id] {
    auto st = weak.lock();
    if (!st) return;
    std::lock_guard lock(st->mu);
    auto t = st->transfers.find(tab_id);
    if (t == st->transfers.end() || !t->second.detach || t->second.detach->id != move_id) return;
    st->EndDetach(tab_id, MoveError::kTimedOut);
    st->DropUnreportedTab(tab_id);
  });
  // The window id starts out empty, and the first window to call ReadDetached fills it in.
  s.transfers[tab.ID].detach = State::DetachRec{move_id, tab, "", outcome, std::move(cancel)};
  return outcome;
}

std::optional<Detached> Transfers::ReadDetached(const std::string& window_id, const std::string& tab_id) const {
  std::lock_guard lock(state_->mu);
  auto t = state_->transfers.find(tab_id);
  if (window_id.empty() || t == state_->transfers.end() || !t->second.detach) return std::nullopt;
  State::DetachRec& d = *t->second.detach;
  // Once a window has read the tab, others get nothing, while that window may read it again.
  if (!d.window_id.empty() && d.window_id != window_id) return std::nullopt;
  d.window_id = window_id;
  return Detached{d.id, d.tab};
}

void Transfers::CancelDetach(const std::string& tab_id) const {
  std::lock_guard lock(state_->mu);
  auto t = state_->transfers.find(tab_id);
  if (t == state_->transfers.end() || !t->second.detach) return;
  state_->EndDetach(tab_id, MoveError::kCanceled);
  // The source may have stopped reporting the tab already, in which case nobody shows it and it
  // leaves the roster.
  state_->DropUnreportedTab(tab_id);
}

size_t Transfers::InFlight() const {
  std::lock_guard lock(state_->mu);
  return state_->transfers.size();
}

Tabs NewLinks(LinksOptions options) {
  // One State serves all three handles, so they see the same roster and it lives as long as any of
  // them.
  auto state = std::make_shared<State>(std::move(options));
  return Tabs{
      .links = std::make_shared<const Links>(state),
      .windows = std::make_shared<const Windows>(state),
      .transfers = std::make_shared<const Transfers>(state),
  };
}

}  // namespace quorl::core::kernel::usecase::tablinks
