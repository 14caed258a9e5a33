/*
 * Drives one tab-link state through its links, windows and transfers views and compares what comes
 * out with short strings. World holds that state with the open watches of several windows on a
 * fake clock, so the 10 and 30 second limits are reached exactly when a test advances it. Two
 * Describe functions turn snapshots and events into text, and Play runs a list of steps in which
 * every step builds on the state left by the one before. Answers that must be there when a call
 * returns are read with Now; effects of a timer are polled through Awaited or Eventually, as they
 * may come after Advance has returned.
 */
#include "core/kernel/usecase/tablinks/links.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"

namespace quorl::core::kernel::usecase::tablinks {
namespace {

using base::testing::Eventually;
using namespace std::chrono_literals;

// "group-1:1:a,b:p.md" for each group, then "a@A" for each tab, then the
// windows ("A*" for a main one), the three parts split by " / ".
std::string Describe(const Snapshot& s) {
  // Keeps the snapshot's own order of groups, tabs and windows, so the expected strings pin that
  // order too. A synced group ends in path and title, as in "group-2:2:b,c:n.md=N"; without a path
  // that part is left out. A state with nothing in it reads "/ /".
  std::string out;
  for (const Group& g : s.Groups) {
    out += g.ID + ":" + std::to_string(g.ColorIndex) + ":";
    for (size_t i = 0; i < g.TabIDs.size(); ++i) out += (i ? "," : "") + g.TabIDs[i];
    if (!g.Path.empty()) out += ":" + g.Path + "=" + g.Title;
    out += " ";
  }
  out += "/";
  for (const Tab& t : s.Tabs) out += " " + t.ID + "@" + t.WindowID;
  out += " /";
  for (const Window& w : s.Windows) out += " " + w.ID + (w.IsMain ? "*" : "");
  return out;
}

// A snapshot event is cut down to "snap", since Play compares the full state separately through
// Snap().
std::string Describe(const Event& e) {
  if (e.Snapshot) return "snap";
  if (e.Sync) return "sync:" + e.Sync->GroupID + ":" + e.Sync->SourceTabID + ":" + e.Sync->Path;
  if (e.Move) return "move:" + e.Move->Tab.ID + ":" + e.Move->MoveID;
  if (e.Highlight) return std::string("hl:") + (e.Highlight->IsOn ? "on" : "off");
  return "empty";
}

// Windows of one state, each with its open watches, on a clock that moves
// only when told.
class World {
 public:
  // Must stay declared before tabs: members are initialised in declaration order, and the
  // initialiser of tabs reads clock.
  std::shared_ptr<base::testing::FakeClock> clock = std::make_shared<base::testing::FakeClock>();
  Tabs tabs = NewLinks({.clock = clock});

  // Opening a window again adds a second watch beside the first; the window counts as closed once
  // its last watch is gone.
  void Open(const std::string& w) { watches_[w].push_back(tabs.windows->Watch(w)); }
  // Closes the newest watch, so First() and Events() go on reading the oldest. Destroying the
  // watch in pop_back calls Close a second time, which does nothing. A failed assertion here ends
  // this helper but not the calling test.
  void Close(const std::string& w) {
    auto& list = watches_[w];
    ASSERT_FALSE(list.empty()) << w;
    list.back()->Close();
    list.pop_back();
  }
  // Sends the window's whole tab list: a tab left out is no longer reported by it. The owner in
  // the snapshot comes from the window passed here, which is why the tabs can carry "ignored" and
  // still show up as "a@A".
  void Report(const std::string& w, const std::vector<std::string>& ids, bool is_main = false) {
    std::vector<Tab> list;
    for (const std::string& id : ids) list.push_back(Tab{id, "note", "T" + id, "ignored"});
    tabs.windows->WriteTabs(Window{w, is_main, "", "", static_cast<int>(ids.size())}, list);
  }
  void Link(const std::string& a, const std::string& b) { tabs.links->Link(a, b); }
  std::string Snap() const { return Describe(tabs.windows->GetSnapshot()); }

  // What each window's first open watch received since the last call and
  // would pass on ("A: snap sync:… | B: …"; windows without events left out).
  std::string Events() {
    std::string out;
    // The map is sorted by window id, which gives the fixed "A: … | B: …" order in the expected
    // strings.
    for (auto& [w, list] : watches_) {
      if (list.empty()) continue;
      std::string got;
      // Reads until nothing waits, so the next call returns just what was published after this
      // one.
      while (auto e = list.front()->Events().TryNext()) {
        // The subscription also delivers events meant for other windows. Without this filter a
        // move offered to B would show up under A as well.
        if (domain::tablink::IsFor(*e, w)) got += " " + Describe(*e);
      }
      // Further watches of the same window are emptied without being checked, so that they do not
      // fall behind; index 0 was read above.
      for (size_t i = 1; i < list.size(); ++i) {
        while (list[i]->Events().TryNext()) {
        }
      }
      if (!got.empty()) out += (out.empty() ? "" : " | ") + w + ":" + got;
    }
    return out;
  }
  // Needs an open watch of the window, because front() on an empty list is undefined.
  port::window::LinkWatch& First(const std::string& w) { return *watches_[w].front(); }

 private:
  std::map<std::string, std::vector<std::unique_ptr<port::window::LinkWatch>>> watches_;
};

// One action with the full state expected after it and the events it caused; an empty events
// string means that nothing may be published.
struct Step {
  std::string what;
  std::function<void(World&)> run;
  std::string snapshot;
  std::string events;
};

// Events() empties the streams, so a step sees its own events, and the first step also those
// waiting from before Play. Expectations rather than assertions let the later steps run after a
// mismatch, but they then start from the differing state.
void Play(World& world, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.run(world);
    EXPECT_EQ(world.Snap(), step.snapshot);
    EXPECT_EQ(world.Events(), step.events);
  }
}

// Several changes in one step still read as one "snap", because a newer snapshot replaces the one
// waiting.
TEST(TabLinkGroups, LinkUnlinkMergeColoursAndSync) {
  World w;
  // The windows need a watch before they report; a report without one is ignored.
  w.Open("A");
  w.Open("B");
  // Merging e's group-1 with b's group-2 frees colour 2 but not the number 2, so f and g become
  // group-3 with colour 2, and h and i group-4 with colour 3. Linking j to the unreported zz makes
  // no group, so colour 4 stays unused. Unlinking g leaves f alone, which ends group-3 and frees
  // colour 2 again; f and j then get group-5 with colour 2.
  Play(w, {
      {"reports", [](World& x) { x.Report("A", {"a", "b", "c", "d"}, true); x.Report("B", {"e", "f", "g", "h", "i", "j"}); },
       "/ a@A b@A c@A d@A e@B f@B g@B h@B i@B j@B / A* B", "A: snap | B: snap"},
      {"a tab with itself", [](World& x) { x.Link("a", "a"); }, "/ a@A b@A c@A d@A e@B f@B g@B h@B i@B j@B / A* B", ""},
      {"an unreported tab", [](World& x) { x.Link("a", "zz"); }, "/ a@A b@A c@A d@A e@B f@B g@B h@B i@B j@B / A* B", ""},
      {"a new group", [](World& x) { x.Link("a", "e"); },
       "group-1:1:a,e / a@A b@A c@A d@A e@B f@B g@B h@B i@B j@B / A* B", "A: snap | B: snap"},
      {"again, the other way", [](World& x) { x.Link("e", "a"); },
       "group-1:1:a,e / a@A b@A c@A d@A e@B f@B g@B h@B i@B j@B / A* B", ""},
      {"two tabs of one window join", [](World& x) { x.Link("b", "c"); },
       "group-1:1:a,e group-2:2:b,c / a@A b@A c@A d@A e@B f@B g@B h@B i@B j@B / A* B", "A: snap | B: snap"},
      {"sync of an ungrouped tab", [](World& x) { EXPECT_FALSE(x.tabs.links->SyncPath("d", "x.md", "X")); },
       "group-1:1:a,e group-2:2:b,c / a@A b@A c@A d@A e@B f@B g@B h@B i@B j@B / A* B", ""},
      {"sync publishes only the sync", [](World& x) { EXPECT_TRUE(x.tabs.links->SyncPath("c", "n.md", "N")); },
       "group-1:1:a,e group-2:2:b,c:n.md=N / a@A b@A c@A d@A e@B f@B g@B h@B i@B j@B / A* B",
       "A: sync:group-2:c:n.md | B: sync:group-2:c:n.md"},
      {"merge keeps the source's id and colour and takes the path it lacked", [](World& x) { x.Link("e", "b"); },
       "group-1:1:a,e,b,c:n.md=N / a@A b@A c@A d@A e@B f@B g@B h@B i@B j@B / A* B", "A: snap | B: snap"},
      {"a tab joins a group", [](World& x) { x.Link("d", "a"); },
       "group-1:1:a,e,b,c,d:n.md=N / a@A b@A c@A d@A e@B f@B g@B h@B i@B j@B / A* B", "A: snap | B: snap"},
      {"colours 2, 3, 4", [](World& x) { x.Link("f", "g"); x.Link("h", "i"); x.Link("j", "zz"); },
       "group-1:1:a,e,b,c,d:n.md=N group-3:2:f,g group-4:3:h,i / a@A b@A c@A d@A e@B f@B g@B h@B i@B j@B / A* B",
       "A: snap | B: snap"},
      {"unlink of a two-tab group deletes it", [](World& x) { x.tabs.links->Unlink("g"); },
       "group-1:1:a,e,b,c,d:n.md=N group-4:3:h,i / a@A b@A c@A d@A e@B f@B g@B h@B i@B j@B / A* B",
       "A: snap | B: snap"},
      {"with 1 and 3 in use a new group gets 2", [](World& x) { x.Link("f", "j"); },
       "group-1:1:a,e,b,c,d:n.md=N group-4:3:h,i group-5:2:f,j / a@A b@A c@A d@A e@B f@B g@B h@B i@B j@B / A* B",
       "A: snap | B: snap"},
      {"unlink of an ungrouped tab", [](World& x) { x.tabs.links->Unlink("g"); },
       "group-1:1:a,e,b,c,d:n.md=N group-4:3:h,i group-5:2:f,j / a@A b@A c@A d@A e@B f@B g@B h@B i@B j@B / A* B", ""},
  });
}

// A new group takes the lowest free colour of 1 to 4, while its number goes on counting. With all
// four in use, the fifth group gets 1. Unlinking e then frees 3, and unlinking i ends the second
// group of colour 1, but a and b still hold 1; so k and l get colour 3 and the number 6.
TEST(TabLinkGroups, ColourRuleAndNumbersNeverReused) {
  World w;
  w.Open("A");
  w.Report("A", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"});
  (void)w.Events();
  Play(w, {
      {"four groups", [](World& x) { x.Link("a", "b"); x.Link("c", "d"); x.Link("e", "f"); x.Link("g", "h"); },
       "group-1:1:a,b group-2:2:c,d group-3:3:e,f group-4:4:g,h / a@A b@A c@A d@A e@A f@A g@A h@A i@A j@A k@A l@A / A",
       "A: snap"},
      {"a fifth shares 1", [](World& x) { x.Link("i", "j"); },
       "group-1:1:a,b group-2:2:c,d group-3:3:e,f group-4:4:g,h group-5:1:i,j / a@A b@A c@A d@A e@A f@A g@A h@A i@A "
       "j@A k@A l@A / A",
       "A: snap"},
      {"1, 2, 4 in use gives 3", [](World& x) { x.tabs.links->Unlink("e"); x.tabs.links->Unlink("i"); x.Link("k", "l"); },
       "group-1:1:a,b group-2:2:c,d group-4:4:g,h group-6:3:k,l / a@A b@A c@A d@A e@A f@A g@A h@A i@A j@A k@A l@A / A",
       "A: snap"},
  });
}

TEST(TabLinkGroups, WindowBehindGetsOnlyTheNewestSnapshot) {
  World w;
  w.Open("A");
  w.Open("B");
  w.Report("A", {"a", "b", "c"});
  w.Link("a", "b");
  w.tabs.links->SyncPath("a", "one.md", "One");
  w.tabs.links->SyncPath("a", "two.md", "Two");
  // Publishes a snapshot after both syncs. The snapshot waiting since before them moves behind the
  // sync; if it were replaced in place, it would arrive first.
  w.Link("a", "c");
  // B read nothing so far: one snapshot (the newest) and one sync per group
  // wait, in the order of their latest publication.
  std::vector<Event> got;
  while (auto e = w.First("B").Events().TryNext()) got.push_back(*e);
  // Asserted, because the next lines index both events.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Describe(got[0]), "sync:group-1:a:two.md");
  ASSERT_TRUE(got[1].Snapshot);
  // The path is in the snapshot although the syncs published none of their own. B has a watch but
  // is not listed, as it never reported.
  EXPECT_EQ(Describe(*got[1].Snapshot), "group-1:1:a,b,c:two.md=Two / a@A b@A c@A / A");
}

// A tab that two windows report stays with its first owner, and the other report is kept as a
// claim. When the owner's last watch closes, a passes to B rather than C, while x, which nobody
// claims, stays with the absent A for the grace.
TEST(TabLinkWindows, OwnershipClaimsAndClosing) {
  World w;
  Play(w, {
      {"a report without a watch", [](World& x) { x.Open("B"); x.Report("A", {"a"}); }, "/ /", ""},
      {"B first, then the main window", [](World& x) { x.Report("B", {"b"}); x.Open("A"); x.Report("A", {"a", "x"}, true); },
       "/ b@B a@A x@A / A* B", "A: snap | B: snap"},
      {"C claims A's tab and reports its own", [](World& x) { x.Open("C"); x.Report("C", {"a", "c"}); },
       "/ b@B a@A x@A c@C / A* B C", "A: snap | B: snap | C: snap"},
      {"B claims it too", [](World& x) { x.Report("B", {"b", "a"}); }, "/ b@B a@A x@A c@C / A* B C",
       "A: snap | B: snap | C: snap"},
      {"one of two watches of A closes", [](World& x) { x.Open("A"); x.Close("A"); }, "/ b@B a@A x@A c@C / A* B C",
       ""},
      {"A's last watch closes: the smaller claimer gets the tab", [](World& x) { x.Close("A"); },
       "/ b@B a@B x@A c@C / B C", "B: snap | C: snap"},
      {"A is back within the grace and keeps its other tab", [](World& x) { x.clock->Advance(29s); x.Open("A"); },
       "/ b@B a@B x@A c@C / A* B C", ""},
      {"A reports again: its tab is taken, C's claim stays", [](World& x) { x.Report("A", {"x"}, true); },
       "/ b@B a@B x@A c@C / A* B C", "A: snap | B: snap | C: snap"},
      {"B leaves: C's claim settles", [](World& x) { x.Close("B"); }, "/ b@B a@C x@A c@C / A* C", "A: snap | C: snap"},
  });
  // B stays away the whole grace: it and its tab are gone.
  w.clock->Advance(30s);
  // The clock is now at 59 s: past the 30 s at which A would have been removed had it not come
  // back, and exactly 30 s after B left at 29 s. So x must survive while B and b go.
  ASSERT_TRUE(Eventually([&] { return w.Snap() == "/ a@C x@A c@C / A* C"; })) << w.Snap();
  EXPECT_EQ(w.Events(), "A: snap | C: snap");
}

TEST(TabLinkWindows, GroupMatesLeftInAClosedWindowLeaveTheGroup) {
  World w;
  w.Open("A");
  w.Open("B");
  w.Report("A", {"a1", "a2", "a3"});
  w.Link("a1", "a2");
  w.Link("a1", "a3");
  // b must be reported before it can be linked to a1.
  w.Report("B", {"b"});
  w.Link("b", "a1");
  // No other window reports a1 yet, so A's tabs and the group outlast the closing until B's next
  // report.
  w.Close("A");
  (void)w.Events();
  // B takes a1 over from the closed A; a2 and a3, unreported by B, go now
  // rather than at A's removal, and the group keeps b and a1.
  Play(w, {{"B reports a1", [](World& x) { x.Report("B", {"b", "a1"}); }, "group-1:1:a1,b / a1@B b@B / B",
            "B: snap"}});
}

TEST(TabLinkWindows, StopsAndStaysBounded) {
  World w;
  w.Open("A");
  w.Open("A");
  // Cancel ends Stop() but closes no watch: both stay subscribed until they are closed, which is
  // why two subscribers are counted below.
  w.tabs.windows->Cancel("A");
  EXPECT_TRUE(w.First("A").Stop().Done());
  // Canceling a window that was never opened must do nothing.
  w.tabs.windows->Cancel("unknown");

  // Windows that come and go leave nothing once their grace is over.
  for (int i = 0; i < 1000; ++i) {
    // The watch is destroyed at the end of each turn, which starts the window's grace. The clock
    // stands still meanwhile, so all 1000 windows are waiting for removal when the loop ends.
    auto watch = w.tabs.windows->Watch("w" + std::to_string(i));
    w.tabs.windows->WriteTabs(Window{"w" + std::to_string(i)}, {Tab{"t" + std::to_string(i), "note", "T", ""}});
  }
  // Subscriptions end with the watch and do not wait for the grace.
  EXPECT_EQ(w.tabs.windows->Subscribers(), 2u);  // A's two
  w.clock->Advance(30s);
  // The entry left is A's, held by its open watches. It never reported, so the snapshot below is
  // empty all the same.
  ASSERT_TRUE(Eventually([&] { return w.tabs.windows->Entries() == 1; })) << w.tabs.windows->Entries();
  EXPECT_EQ(w.Snap(), "/ /");
}

// --- moves and tear-offs ---

std::optional<MoveError> Now(const Outcome& outcome) { return outcome->TryPop(); }

// Waits for an outcome that a timer or another call gives.
std::optional<MoveError> Awaited(const Outcome& outcome) {
  // Stays empty if no outcome comes before Eventually gives up, so the caller's comparison fails
  // instead of hanging.
  std::optional<MoveError> got;
  (void)Eventually([&] { return (got = outcome->TryPop()).has_value(); });
  return got;
}

// Equal ids give equal tabs, so a test can compare a tab it reads back with a newly built one.
SavedTab Saved(const std::string& id) { return SavedTab{id, "note", id + ".md", "T" + id, "{}"}; }

// These refusals need no timer: the outcome already holds its answer when Move returns.
TEST(TabTransfers, AnswersAtOnce) {
  World w;
  w.Open("A");
  w.Open("B");
  w.Report("A", {"a"});
  w.Report("B", {"b"});
  struct Case {
    std::string from, to, tab;
    MoveError want;
  };
  // In turn: a move into the window itself, one to a window never opened, and one of a tab that B
  // owns but A offers.
  for (const Case& c : std::vector<Case>{
           {"A", "A", "a", MoveError::kWindowClosed},
           {"A", "Z", "a", MoveError::kWindowClosed},  // no watch
           {"A", "B", "b", MoveError::kNotOwner},
       }) {
    SCOPED_TRACE(c.from + "->" + c.to + " " + c.tab);
    EXPECT_EQ(Now(w.tabs.transfers->Move(c.from, c.to, Saved(c.tab))), c.want);
  }
  EXPECT_EQ(w.tabs.transfers->Accept("", "a", "move-1"), MoveError::kTimedOut);
  EXPECT_EQ(w.tabs.transfers->Accept("B", "a", ""), MoveError::kTimedOut);
}

TEST(TabTransfers, MoveAcceptedTwiceCancelledExpiredOrClosed) {
  World w;
  w.Open("A");
  w.Open("B");
  w.Report("A", {"a"}, true);
  w.Report("B", {"b"});
  (void)w.Events();

  // A second offer of the same tab ends the first as canceled and gets the next number, so move-2
  // is the one to accept.
  Outcome first = w.tabs.transfers->Move("A", "B", Saved("a"));
  Outcome second = w.tabs.transfers->Move("A", "B", Saved("a"));
  EXPECT_EQ(Now(first), MoveError::kCanceled);
  EXPECT_EQ(w.Events(), "B: move:a:move-2");  // the newer offer replaced the waiting one; A never sees it
  EXPECT_EQ(w.tabs.transfers->Accept("B", "a", "move-2"), MoveError::kSuccess);
  EXPECT_EQ(Now(second), MoveError::kSuccess);
  EXPECT_EQ(w.Snap(), "/ a@B b@B / A* B");
  // An accepted transfer is remembered for 30 s, so the same window may repeat its accept and gets
  // success again; another window naming the same move does not.
  EXPECT_EQ(w.tabs.transfers->Accept("B", "a", "move-2"), MoveError::kSuccess);
  EXPECT_EQ(w.tabs.transfers->Accept("A", "a", "move-2"), MoveError::kTimedOut);
  w.clock->Advance(30s);
  ASSERT_TRUE(Eventually([&] { return w.tabs.transfers->Accept("B", "a", "move-2") == MoveError::kTimedOut; }));

  // Not accepted within 10 s: timed out, and a late accept leaves the tab.
  Outcome late = w.tabs.transfers->Move("B", "A", Saved("b"));
  w.clock->Advance(9s);
  // At 9 s the offer is still open; the next second brings it to the 10 s limit.
  EXPECT_EQ(Now(late), std::nullopt);
  w.clock->Advance(1s);
  EXPECT_EQ(Awaited(late), MoveError::kTimedOut);
  EXPECT_EQ(w.tabs.transfers->Accept("A", "b", "move-3"), MoveError::kTimedOut);
  EXPECT_EQ(w.Snap(), "/ a@B b@B / A* B");

  // Given up by its caller, then the target closing mid-move.
  Outcome given_up = w.tabs.transfers->Move("B", "A", Saved("b"));
  w.tabs.transfers->CancelMove("b", given_up);
  EXPECT_EQ(Now(given_up), MoveError::kCanceled);
  Outcome closed = w.tabs.transfers->Move("B", "A", Saved("b"));
  // Closing A's last watch ends the move into it at once, without the clock moving.
  w.Close("A");
  EXPECT_EQ(Now(closed), MoveError::kWindowClosed);

  // A tab nobody reported moves freely and stays unowned.
  w.Open("C");
  // The sixth offer on this state: two for a, then the late, the given up and the closed one for
  // b. Hence "move-6" below.
  Outcome free = w.tabs.transfers->Move("B", "C", Saved("loose"));
  EXPECT_EQ(w.tabs.transfers->Accept("C", "loose", "move-6"), MoveError::kSuccess);
  EXPECT_EQ(Now(free), MoveError::kSuccess);
  // C is missing because it never reported, and accepting "loose" did not add it to the tabs.
  EXPECT_EQ(w.Snap(), "/ a@B b@B / B");
}

TEST(TabTransfers, TearOffTakenUpAcceptedExpiredOrClosed) {
  World w;
  w.Open("A");
  w.Report("A", {"a", "k"}, true);

  Outcome off = w.tabs.transfers->Detach(Saved("a"));
  EXPECT_EQ(w.tabs.transfers->ReadDetached("", "a"), std::nullopt);
  // The first window to read the tear-off takes it up: N may read it again, but M gets nothing.
  auto got = w.tabs.transfers->ReadDetached("N", "a");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->MoveID, "move-1");
  EXPECT_EQ(got->Tab, Saved("a"));
  EXPECT_EQ(w.tabs.transfers->ReadDetached("M", "a"), std::nullopt);
  EXPECT_TRUE(w.tabs.transfers->ReadDetached("N", "a"));
  // The old window drops the tab from its report: it stays known meanwhile.
  w.Report("A", {"k"}, true);
  EXPECT_EQ(w.Snap(), "/ a@A k@A / A*");
  // The new window accepts before it connects, and holds the tab against
  // other reports until it does.
  EXPECT_EQ(w.tabs.transfers->Accept("N", "a", "move-1"), MoveError::kSuccess);
  EXPECT_EQ(Now(off), MoveError::kSuccess);
  // A reports a again, but N accepted it and has not connected yet, so the tab stays with N. N
  // itself is listed once it has opened and reported.
  w.Report("A", {"k", "a"}, true);
  EXPECT_EQ(w.Snap(), "/ a@N k@A / A*");
  w.Open("N");
  w.Report("N", {"a"});
  EXPECT_EQ(w.Snap(), "/ a@N k@A / A* N");

  // Unaccepted in 30 s: timed out; the tab is kept while its owner reports it.
  Outcome kept = w.tabs.transfers->Detach(Saved("k"));
  // A tear-off has 30 s, not the 10 s of a move.
  w.clock->Advance(30s);
  EXPECT_EQ(Awaited(kept), MoveError::kTimedOut);
  EXPECT_EQ(w.Snap(), "/ a@N k@A / A* N");
  // ... and dropped once it does not.
  Outcome dropped = w.tabs.transfers->Detach(Saved("k"));
  // A no longer reports k, yet the tab stays while the tear-off is in flight and goes only when
  // that ends.
  w.Report("A", {}, true);
  EXPECT_EQ(w.Snap(), "/ a@N k@A / A* N");
  w.clock->Advance(30s);
  EXPECT_EQ(Awaited(dropped), MoveError::kTimedOut);
  // Polled, because the snapshot may change a little after the outcome arrives.
  ASSERT_TRUE(Eventually([&] { return w.Snap() == "/ a@N / A* N"; })) << w.Snap();

  // The window that took it up closes: 1; a cancel: 4.
  Outcome closing = w.tabs.transfers->Detach(Saved("a"));
  // Reading ties the tear-off to N, so closing N is what ends it.
  ASSERT_TRUE(w.tabs.transfers->ReadDetached("N", "a"));
  w.Close("N");
  EXPECT_EQ(Now(closing), MoveError::kWindowClosed);
  Outcome canceled = w.tabs.transfers->Detach(Saved("a"));
  w.tabs.transfers->CancelDetach("a");
  EXPECT_EQ(Now(canceled), MoveError::kCanceled);
}

// The highlight for Z, which has no watch, must reach neither A nor B.
TEST(TabTransfers, HighlightGoesToItsWindowOnly) {
  World w;
  w.Open("A");
  w.Open("B");
  w.tabs.windows->Highlight("B", true);
  w.tabs.windows->Highlight("Z", true);
  EXPECT_EQ(w.Events(), "B: hl:on");
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::tablinks
