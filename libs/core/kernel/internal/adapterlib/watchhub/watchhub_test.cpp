/*
 * Tests the sharing of folder watches with a fake event source over a real temporary folder tree.
 * Each test follows folders through the hub into an Inbox, emits events by hand and checks both
 * what arrives and which system watches the hub has placed. Events travel through the hub's
 * forwarding thread, so arrivals are awaited with Eventually. That something did not arrive is
 * checked after a later event has reached the same follower, as a placed watch hands out its
 * events one after another.
 */
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "platform/watch/testing/fake_source.h"

namespace quorl::core::kernel::internal::adapterlib::watchhub {
namespace {

namespace fs = std::filesystem;
using base::testing::Eventually;
using base::testing::Folder;
using base::testing::TempTree;
using platform::watch::EventKind;
using platform::watch::testing::FakeSource;

// What one follower received so far.
struct Inbox {
  explicit Inbox(size_t room = 64) : queue(room) {}
  std::vector<std::string> Paths() {
    // Draining the queue frees its room, so what was read is collected in got and later calls
    // still see earlier events.
    for (auto& e : queue.TakeAll()) got.push_back(e.Kind == EventKind::Lost ? "LOST" : e.Path);
    return got;
  }
  bool Has(const std::string& path) {
    for (const auto& p : Paths()) {
      if (p == path) return true;
    }
    return false;
  }
  EventQueue queue;
  std::vector<std::string> got;
};

class HubTest : public ::testing::Test {
 protected:
  HubTest()
      : tree({Folder("D/Sub"), Folder("P/S/deep")}),
        root(fs::canonical(tree.Path()).string()),
        source(std::make_shared<FakeSource>()),
        hub(source) {}

  std::string At(const std::string& rel) const { return root + "/" + rel; }
  base::Hold Follow(const std::string& rel, bool recursive, Inbox& inbox) {
    auto stop = hub.Watch(At(rel), recursive, inbox.queue);
    EXPECT_TRUE(stop) << stop.error().Message();
    // A failed request gives an empty hold, so the test can go on after the failed expectation.
    return stop ? std::move(*stop) : base::Hold();
  }
  // Emits the event, then a marker that every follower of the tree sees, so
  // that what did not arrive by then never will.
  void EmitAndSettle(const std::string& rel, Inbox& witness) {
    ASSERT_TRUE(source->Emit({At(rel), EventKind::Write}));
    // Proves delivery to the witness only: another follower of the same event may be served just
    // after it, which is why tests wait for the others separately.
    ASSERT_TRUE(Eventually([&] { return witness.Has(At(rel)); }));
  }

  TempTree tree;
  // Resolved like the folders inside the hub; if the temporary folder lay behind a link, expected
  // and placed paths would differ otherwise.
  std::string root;
  std::shared_ptr<FakeSource> source;
  Hub hub;
};

TEST_F(HubTest, NestedRecursiveRequestsShareOneWatchAndSeeOnlyTheirTrees) {
  Inbox d, sub;
  auto stop_d = Follow("D", true, d);
  auto stop_sub = Follow("D/Sub", true, sub);
  EXPECT_EQ(hub.PlacedWatches(), (std::set<std::pair<std::string, bool>>{{At("D"), true}}));
  // The second request joined the watch on D and did not reach the source.
  EXPECT_EQ(source->Started().size(), 1u);
  EmitAndSettle("D/Sub/x.md", d);
  EXPECT_TRUE(Eventually([&] { return sub.Has(At("D/Sub/x.md")); }));
  EmitAndSettle("D/y.md", d);
  EmitAndSettle("D/Sub/z.md", d);
  EXPECT_TRUE(Eventually([&] { return sub.Has(At("D/Sub/z.md")); }));
  // D/y.md was emitted before D/Sub/z.md, which sub has received, so it would be here by now had
  // it been passed on.
  EXPECT_FALSE(sub.Has(At("D/y.md")));
  stop_d.Release();
  stop_sub.Release();
  EXPECT_EQ(source->Running(), 0u);
}

TEST_F(HubTest, AParentRequestAbsorbsAFolderWatchWhoseFollowerKeepsItsView) {
  Inbox s, p;
  auto stop_s = Follow("P/S", false, s);
  EXPECT_EQ(hub.PlacedWatches(), (std::set<std::pair<std::string, bool>>{{At("P/S"), false}}));
  auto stop_p = Follow("P", true, p);
  EXPECT_EQ(hub.PlacedWatches(), (std::set<std::pair<std::string, bool>>{{At("P"), true}}));
  // The flat watch on P/S is stopped once P covers it, while its follower moves to the new watch.
  ASSERT_EQ(source->Stopped().size(), 1u);
  EXPECT_EQ(source->Stopped()[0].folder, At("P/S"));
  EmitAndSettle("P/S/a.md", p);
  EXPECT_TRUE(Eventually([&] { return s.Has(At("P/S/a.md")); }));
  EmitAndSettle("P/S/deep/b.md", p);
  EmitAndSettle("P/c.md", p);
  // A last event that s does follow; once it arrives, the two before it are known to have been
  // held back.
  EmitAndSettle("P/S/e.md", p);
  EXPECT_TRUE(Eventually([&] { return s.Has(At("P/S/e.md")); }));
  EXPECT_FALSE(s.Has(At("P/S/deep/b.md")));
  EXPECT_FALSE(s.Has(At("P/c.md")));
  stop_p.Release();
  stop_s.Release();
}

TEST_F(HubTest, WideningRequestsTable) {
  struct Case {
    const char* name;
    const char* first;
    bool first_recursive;
    const char* second;
    bool second_recursive;
    // The single watch expected after both requests; an empty name stands for two separate ones.
    std::pair<const char*, bool> placed;
  };
  // In the first row neither flat watch could serve both folders, so D becomes recursive. In the
  // third the flat watch on D already covers the second request and stays flat.
  const Case cases[] = {
      {"folder inside a folder watch", "D", false, "D/Sub", false, {"D", true}},
      {"same folder asked recursively", "D", false, "D", true, {"D", true}},
      {"same folder again", "D", false, "D", false, {"D", false}},
      {"separate trees", "D", true, "P", true, {"", false}},
  };
  for (const auto& c : cases) {
    Inbox a, b;
    auto stop_a = Follow(c.first, c.first_recursive, a);
    auto stop_b = Follow(c.second, c.second_recursive, b);
    if (c.placed.first[0] != '\0') {
      EXPECT_EQ(hub.PlacedWatches(), (std::set<std::pair<std::string, bool>>{{At(c.placed.first), c.placed.second}}))
          << c.name;
    } else {
      EXPECT_EQ(hub.PlacedWatches().size(), 2u) << c.name;
    }
    stop_a.Release();
    stop_b.Release();
    // All rows use the same hub, so each must leave it empty for the next.
    EXPECT_TRUE(hub.PlacedWatches().empty()) << c.name;
  }
}

TEST_F(HubTest, AFolderFollowerWidenedToATreeStillSeesOnlyItsFolder) {
  Inbox flat, deep;
  auto stop_flat = Follow("D", false, flat);
  auto stop_deep = Follow("D", true, deep);
  EmitAndSettle("D/Sub/x.md", deep);
  // Serves as the marker: it lies directly in D, so flat receives it, whereas D/Sub/x.md has D/Sub
  // as its parent.
  EmitAndSettle("D/top.md", deep);
  EXPECT_TRUE(Eventually([&] { return flat.Has(At("D/top.md")); }));
  EXPECT_FALSE(flat.Has(At("D/Sub/x.md")));
  stop_flat.Release();
  stop_deep.Release();
}

TEST_F(HubTest, StoppingTwiceActsOnce) {
  Inbox a, b;
  auto stop_a = Follow("D", true, a);
  auto stop_b = Follow("D", true, b);
  stop_a.Release();
  stop_a.Release();
  // The repeated release must not end the watch that b still uses.
  EXPECT_EQ(source->Running(), 1u);
  EmitAndSettle("D/x.md", b);
  stop_b.Release();
  stop_b.Release();
  EXPECT_EQ(source->Running(), 0u);
  EXPECT_EQ(source->Stopped().size(), 1u);
}

TEST_F(HubTest, AFullFollowerMissesEventsWhileOthersGetThemAndIsToldItMissed) {
  Inbox small(1), large(64);
  auto stop_small = Follow("D", true, small);
  auto stop_large = Follow("D", true, large);
  // Only large is read in this loop. The first event fills the single place in small, and the four
  // that follow find it full.
  for (int i = 0; i < 5; ++i) EmitAndSettle("D/" + std::to_string(i) + ".md", large);
  const auto got = small.Paths();
  // Four missed events are reported by one Lost, so small ends with two entries.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], At("D/0.md"));
  EXPECT_EQ(got[1], "LOST");
  EXPECT_EQ(large.Paths().size(), 5u);
  stop_small.Release();
  stop_large.Release();
}

TEST_F(HubTest, ALostTreeReachesEveryFollower) {
  Inbox d, sub;
  auto stop_d = Follow("D", true, d);
  auto stop_sub = Follow("D/Sub", false, sub);
  // D does not lie in D/Sub, so by its path this event would not concern sub; a loss goes to every
  // follower of the watch regardless.
  ASSERT_TRUE(source->Emit({At("D"), EventKind::Lost}));
  EXPECT_TRUE(Eventually([&] { return d.Has("LOST"); }));
  EXPECT_TRUE(Eventually([&] { return sub.Has("LOST"); }));
  stop_d.Release();
  stop_sub.Release();
}

TEST_F(HubTest, AMissingFolderFailsAndPlacesNothing) {
  Inbox a;
  auto stop = hub.Watch(At("nowhere"), true, a.queue);
  ASSERT_FALSE(stop);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the system's own wording open.
  EXPECT_EQ(stop.error().Message().rfind("watch " + At("nowhere") + ": ", 0), 0u) << stop.error().Message();
  EXPECT_TRUE(hub.PlacedWatches().empty());
  // Resolving the folder fails before the source is asked for anything.
  EXPECT_TRUE(source->Started().empty());
}

TEST_F(HubTest, AWatchThatCannotStartKeepsTheWatchesItWouldHaveAbsorbed) {
  Inbox s, p;
  auto stop_s = Follow("P/S", false, s);
  // Makes the start of the watch on P fail, at a point where P/S has not been touched yet.
  source->FailNext(true);
  auto failed = hub.Watch(At("P"), true, p.queue);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message().rfind("watch " + At("P") + ": ", 0), 0u);
  source->FailNext(false);
  EXPECT_EQ(hub.PlacedWatches(), (std::set<std::pair<std::string, bool>>{{At("P/S"), false}}));
  // Shows that the kept watch still delivers and is not merely listed.
  EmitAndSettle("P/S/a.md", s);
  stop_s.Release();
}

TEST(IsUnder, ComparesWholeNames) {
  EXPECT_TRUE(IsUnder("/a/b", "/a"));
  EXPECT_TRUE(IsUnder("/a/b", "/"));
  // A shared beginning is not enough: the name has to end where the folder does.
  EXPECT_FALSE(IsUnder("/ab", "/a"));
  EXPECT_FALSE(IsUnder("/a", "/a"));
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapterlib::watchhub
