/*
 * Runs the Linux source against real temporary folders, and the event queue on its own. Most cases
 * build the Watched fixture, which starts a watch and then a Collector thread that moves events
 * from the queue into a locked list; the test changes files and polls that list, since events
 * arrive on other threads. That something is not reported is checked only after a later or related
 * event has come through. The overflow and EventQueue cases go without a collector, so nothing
 * else empties their queue.
 */
#include "platform/watch/inotify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"

namespace quorl::platform::watch {
namespace {

namespace fs = std::filesystem;
using base::testing::Eventually;
using base::testing::File;
using base::testing::Folder;
using base::testing::TempTree;

// Appending leaves an existing file in place and modifies it, while a missing one is created, so
// the same call gives either kind of change. A failed open throws nothing; a test notices it only
// as an event that does not come.
void Write(const fs::path& path, const std::string& text = "x") {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

// Collects what a queue receives on a thread of its own.
class Collector {
 public:
  // The queue is taken by value, and the tests rely on copies sharing one queue: the collector
  // pops from its copy what the source offers into another.
  explicit Collector(EventQueue queue) : queue_(queue) {
    thread_ = std::thread([this] {
      for (;;) {
        // This context is never cancelled, so only a failed Pop, as after Close, ends the loop.
        // The lock is taken after Pop returns, or a waiting Pop would block the Saw calls.
        auto e = queue_.Pop(base::Context::Background());
        if (!e) return;
        std::lock_guard lock(mu_);
        events_.push_back(*e);
      }
    });
  }
  // Closing comes before joining: the thread may be waiting in Pop, and the join would then never
  // return.
  ~Collector() {
    queue_.Close();
    thread_.join();
  }
  // Events are never removed from the list, so an answer of true stays true and polling cannot
  // miss a short-lived match.
  bool Saw(const std::string& path, EventKind kind) {
    std::lock_guard lock(mu_);
    for (const auto& e : events_) {
      if (e.Path == path && e.Kind == kind) return true;
    }
    return false;
  }
  bool SawPath(const std::string& path) {
    std::lock_guard lock(mu_);
    for (const auto& e : events_) {
      if (e.Path == path) return true;
    }
    return false;
  }
  bool SawLost() {
    std::lock_guard lock(mu_);
    for (const auto& e : events_) {
      if (e.Kind == EventKind::Lost) return true;
    }
    return false;
  }

 private:
  EventQueue queue_;
  std::mutex mu_;
  std::vector<Event> events_;
  std::thread thread_;
};

// Members are destroyed in reverse order, so the temporary tree, declared first, outlives the
// source that watches it.
struct Watched {
  // The root is made canonical because event paths are compared as plain strings, and a link in
  // the temporary path would make them differ. Events that come before the collector exists wait
  // in the queue. A failed Watch is only recorded, and the collector is still made, so test bodies
  // can dereference it.
  explicit Watched(const std::vector<base::testing::TreeEntry>& entries = {}, bool recursive = true)
      : tree(entries), root(fs::canonical(tree.Path()).string()), queue(4096) {
    auto started = source.Watch(root, recursive, queue);
    EXPECT_TRUE(started) << started.error().Message();
    collector = std::make_unique<Collector>(queue);
  }
  // The source stops first, so nothing is still being offered when the collector closes the queue.
  ~Watched() {
    source.Stop(queue);
    collector.reset();
  }
  std::string At(const std::string& rel) const { return root + "/" + rel; }

  TempTree tree;
  std::string root;
  EventQueue queue;
  Inotify source;
  std::unique_ptr<Collector> collector;
};

TEST(Inotify, ReportsChangesInFoldersThatWereThereAtTheStart) {
  Watched w({File("a/b/note.md", "x")});
  Write(w.At("a/b/note.md"));
  Write(w.At("new.md"));
  EXPECT_TRUE(Eventually([&] { return w.collector->Saw(w.At("a/b/note.md"), EventKind::Write); }));
  EXPECT_TRUE(Eventually([&] { return w.collector->Saw(w.At("new.md"), EventKind::Create); }));
  // Removed only once its creation was seen, which keeps the two changes apart.
  fs::remove(w.At("new.md"));
  EXPECT_TRUE(Eventually([&] { return w.collector->Saw(w.At("new.md"), EventKind::Remove); }));
}

TEST(Inotify, FollowsFoldersMadeAfterTheStartAtAnyDepth) {
  Watched w;
  fs::create_directories(w.At("n/s/t"));
  // The folder is watched before its event is handed on; a file made before
  // that is found by whoever reads the new folder.
  ASSERT_TRUE(Eventually([&] { return w.collector->SawPath(w.At("n/s/t")) || w.collector->SawPath(w.At("n")); }));
  ASSERT_TRUE(Eventually([&] { return w.collector->SawPath(w.At("n")); }));
  // The folders below n may still be taking their watches from events not yet
  // read (mkdir -p races the reader); a file written once they have is seen.
  std::vector<std::string> written;
  // Each round looks for the earlier files before writing a new one: the first writes deep0.md and
  // returns false, the second looks for deep0.md and, if it is not there, writes deep1.md. A file
  // written too early thus costs only a round.
  EXPECT_TRUE(Eventually([&] {
    for (const std::string& path : written) {
      if (w.collector->SawPath(path)) return true;
    }
    written.push_back(w.At("n/s/t/deep" + std::to_string(written.size()) + ".md"));
    Write(written.back());
    return false;
  }));
}

TEST(Inotify, FolderMovedInFromOutsideIsFollowed) {
  Watched w;
  TempTree outside({File("in/sub/x.md", "x")});
  // A rename does not work across file systems, so both temporary trees have to lie on the same
  // one.
  fs::rename(outside.Path("in"), w.At("in"));
  EXPECT_TRUE(Eventually([&] { return w.collector->Saw(w.At("in"), EventKind::Rename); }));
  Write(w.At("in/sub/x.md"));
  EXPECT_TRUE(Eventually([&] { return w.collector->SawPath(w.At("in/sub/x.md")); }));
}

TEST(Inotify, FolderMovedInsideTheTreeReportsItsNewPaths) {
  Watched w({File("a/s/x.md", "x")});
  fs::rename(w.At("a"), w.At("b"));
  EXPECT_TRUE(Eventually([&] { return w.collector->Saw(w.At("b"), EventKind::Rename); }));
  Write(w.At("b/s/x.md"));
  EXPECT_TRUE(Eventually([&] { return w.collector->SawPath(w.At("b/s/x.md")); }));
  // A watch on s that kept its old path would have reported the write above under a/s.
  EXPECT_FALSE(w.collector->SawPath(w.At("a/s/x.md")));
}

TEST(Inotify, FolderMovedOutIsNoLongerReported) {
  Watched w({File("a/x.md", "x")});
  TempTree outside;
  fs::rename(w.At("a"), outside.Path("a"));
  EXPECT_TRUE(Eventually([&] { return w.collector->Saw(w.At("a"), EventKind::Rename); }));
  // A move out is told from a move inside the tree only once its other half
  // has failed to come; from then on the folder is not followed.
  int round = 0;
  // The marker is written after the outside file, so once it is seen, an event for the outside
  // file would have come too. Names are numbered because the collector forgets nothing: if a/x1.md
  // was reported, only a fresh x2.md can show that following has ended.
  EXPECT_TRUE(Eventually([&] {
    const std::string n = std::to_string(++round);
    Write(outside.Path("a/x" + n + ".md"));
    Write(w.At("marker" + n + ".md"));
    if (!Eventually([&] { return w.collector->SawPath(w.At("marker" + n + ".md")); })) return false;
    return !w.collector->SawPath(w.At("a/x" + n + ".md"));
  }));
}

TEST(Inotify, NeverFollowsALinkedFolder) {
  TempTree outside({Folder("elsewhere")});
  Watched w({base::testing::Symlink("link", outside.Path("elsewhere").string())});
  Write(outside.Path("elsewhere/x.md"));
  // Written last, so its arrival shows that the earlier write through the link's target had its
  // chance to be reported.
  Write(w.At("after.md"));
  ASSERT_TRUE(Eventually([&] { return w.collector->SawPath(w.At("after.md")); }));
  EXPECT_FALSE(w.collector->SawPath(w.At("link/x.md")));
}

TEST(Inotify, NonRecursiveWatchSeesOnlyTheFolderItself) {
  Watched w({Folder("sub")}, /*recursive=*/false);
  Write(w.At("sub/x.md"));
  Write(w.At("top.md"));
  ASSERT_TRUE(Eventually([&] { return w.collector->SawPath(w.At("top.md")); }));
  EXPECT_FALSE(w.collector->SawPath(w.At("sub/x.md")));
}

TEST(Inotify, LosingTheRootGivesTheLostEvent) {
  for (const bool remove : {true, false}) {
    Watched w({File("a.md", "x")});
    TempTree outside;
    if (remove) {
      fs::remove_all(w.root);
    } else {
      fs::rename(w.root, outside.Path("moved"));
    }
    EXPECT_TRUE(Eventually([&] { return w.collector->SawLost(); })) << (remove ? "removed" : "moved");
    if (!remove) fs::rename(outside.Path("moved"), w.root);
  }
}

// While the root is away its files are not at the root's paths, so their
// events are dropped; once it is back (the events meanwhile lost) its
// changes come again, also those of its sub-folders.
TEST(Inotify, ARootMovedAwayReportsNothingUntilItIsBack) {
  Watched w({File("a.md", "x"), File("sub/b.md", "x")});
  TempTree outside;
  fs::rename(w.root, outside.Path("moved"));
  ASSERT_TRUE(Eventually([&] { return w.collector->SawLost(); }));
  Write(outside.Path("moved/away.md"));
  Write(outside.Path("moved/sub/away.md"));
  // Created while the root is away, so the later write inside it shows that folders missed
  // meanwhile are watched after the return.
  fs::create_directory(outside.Path("moved/new"));
  fs::rename(outside.Path("moved"), w.root);
  Write(w.At("back.md"));
  EXPECT_TRUE(Eventually([&] { return w.collector->SawPath(w.At("back.md")); }));
  Write(w.At("sub/back.md"));
  Write(w.At("new/back.md"));
  EXPECT_TRUE(Eventually([&] { return w.collector->SawPath(w.At("sub/back.md")); }));
  EXPECT_TRUE(Eventually([&] { return w.collector->SawPath(w.At("new/back.md")); }));
  EXPECT_FALSE(w.collector->SawPath(w.At("away.md")));
  EXPECT_FALSE(w.collector->SawPath(w.At("sub/away.md")));
}

TEST(Inotify, AFullQueueGivesTheLostEventInsteadOfMissingQuietly) {
  TempTree tree;
  const std::string root = fs::canonical(tree.Path()).string();
  EventQueue queue(2);
  Inotify source;
  ASSERT_TRUE(source.Watch(root, true, queue));
  // Every new file gives at least one event and nothing is taken out until all twenty are written,
  // so a queue of two cannot hold them.
  for (int i = 0; i < 20; ++i) Write(root + "/f" + std::to_string(i) + ".md");
  std::vector<Event> got;
  ASSERT_TRUE(Eventually([&] {
    for (auto& e : queue.TakeAll()) got.push_back(e);
    for (const auto& e : got) {
      if (e.Kind == EventKind::Lost) return true;
    }
    return false;
  }));
  source.Stop(queue);
}

TEST(Inotify, AFolderThatCannotBeWatchedFails) {
  Inotify source;
  EventQueue queue(8);
  auto started = source.Watch("/no/such/folder/anywhere", true, queue);
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().Message().find("/no/such/folder/anywhere"), std::string::npos);
}

TEST(EventQueue, OwesOneLostEventAfterItsEvents) {
  EventQueue queue(2);
  // With room for two, /a and /b are accepted while /c and /d are refused; the two refusals
  // together leave a single Lost, popped after /b.
  EXPECT_TRUE(queue.Offer({"/a", EventKind::Write}));
  EXPECT_TRUE(queue.Offer({"/b", EventKind::Write}));
  EXPECT_FALSE(queue.Offer({"/c", EventKind::Write}));
  EXPECT_FALSE(queue.Offer({"/d", EventKind::Write}));
  const auto ctx = base::Context::Background();
  EXPECT_EQ(queue.Pop(ctx)->Path, "/a");
  EXPECT_EQ(queue.Pop(ctx)->Path, "/b");
  EXPECT_EQ(queue.Pop(ctx)->Kind, EventKind::Lost);
  // Closed before the last Pop, which would otherwise wait for ever on an empty queue.
  queue.Close();
  EXPECT_FALSE(queue.Pop(ctx));
}

TEST(EventQueue, PopEndsWithTheContext) {
  EventQueue queue(2);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The cancel may land before Pop starts or while it waits, and both must end it with the same
  // error. The join precedes the assertions, since a failed ASSERT returns and destroying a
  // joinable thread terminates the process.
  std::thread canceller([&] { cancel(); });
  auto got = queue.Pop(ctx);
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled()));
}

}  // namespace
}  // namespace quorl::platform::watch
