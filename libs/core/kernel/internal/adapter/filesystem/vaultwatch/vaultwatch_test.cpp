#include "core/kernel/internal/adapter/filesystem/vaultwatch/vaultwatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/testing/temp_tree.h"
#include "core/kernel/internal/adapter/filesystem/vaultwatch/testing/recorded.h"
#include "platform/watch/inotify.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultwatch {
namespace {

namespace fs = std::filesystem;
using base::testing::File;
using base::testing::Folder;
using base::testing::TempTree;
using Kind = VaultEvent::Kind;

void Write(const fs::path& path, const std::string& text = "x") {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

// A vault on disk watched through a real hub over inotify.
class VaultWatchTest : public ::testing::Test {
 protected:
  void Start(const std::vector<base::testing::TreeEntry>& entries) {
    tree = std::make_unique<TempTree>(entries);
    root = fs::canonical(tree->Path()).string();
    hub = std::make_shared<adapterlib::watchhub::Hub>(std::make_shared<platform::watch::Inotify>());
    vaultconfig::Options options;
    // Wide enough that a quick burst of writes in a busy test run still
    // falls into one batch.
    options.DebounceDelay = std::chrono::milliseconds(200);
    Watcher watcher(options, hub);
    auto [c, cancel_fn] = base::WithCancel(base::Context::Background());
    ctx = c;
    cancel = cancel_fn;
    auto watched = watcher.WatchVault(ctx, {.ID = shared::note::domain::VaultID("v"), .Name = "v", .Path = root});
    ASSERT_TRUE(watched) << watched.error().Message();
    changes = *watched;
  }
  void TearDown() override {
    if (cancel) cancel();
    changes.reset();
  }

  // The next batch or signal, waiting at most limit.
  VaultEvent Next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto [wait, done] = base::WithTimeout(base::Context::Background(), limit);
    auto got = changes->Next(wait);
    done();
    if (!got) return VaultEvent{Kind::Closed, {"(nothing came)"}};
    return *got;
  }
  // Marks a point in time: writes a note and takes batches until it shows;
  // everything taken before it is returned.
  std::vector<VaultEvent> Until(const std::string& marker) {
    Write(At(marker));
    std::vector<VaultEvent> seen;
    for (int i = 0; i < 50; ++i) {
      VaultEvent e = Next();
      const bool has = std::find(e.Paths.begin(), e.Paths.end(), marker) != e.Paths.end();
      if (has) {
        std::erase(e.Paths, marker);
        if (!e.Paths.empty()) seen.push_back(e);
        return seen;
      }
      seen.push_back(e);
      if (e.kind == Kind::Closed) break;
    }
    ADD_FAILURE() << "the marker " << marker << " never came";
    return seen;
  }
  // Takes batches until every path of want came; the paths that came are
  // returned. How paths fall into batches follows the machine's pace (a
  // batch closes one delay after its first path), so only what came is
  // judged; a batch never lists a path twice.
  std::set<std::string> Gather(const std::set<std::string>& want) {
    std::set<std::string> got;
    for (int i = 0; i < 50 && !std::includes(got.begin(), got.end(), want.begin(), want.end()); ++i) {
      VaultEvent e = Next();
      if (e.kind != Kind::Batch) {
        ADD_FAILURE() << "a batch was awaited; got " << ::testing::PrintToString(e.Paths);
        break;
      }
      const std::set<std::string> once(e.Paths.begin(), e.Paths.end());
      EXPECT_EQ(once.size(), e.Paths.size()) << ::testing::PrintToString(e.Paths);
      got.insert(once.begin(), once.end());
    }
    return got;
  }
  // The paths of the batches taken before the marker.
  std::set<std::string> PathsUntil(const std::string& marker) {
    std::set<std::string> paths;
    for (const auto& e : Until(marker)) paths.insert(e.Paths.begin(), e.Paths.end());
    return paths;
  }
  // The next signal that is no batch, taking the batches before it.
  Kind NextSignal() {
    for (int i = 0; i < 50; ++i) {
      VaultEvent e = Next();
      if (e.kind != Kind::Batch) return e.kind;
    }
    return Kind::Batch;
  }
  std::string At(const std::string& rel) const { return root + "/" + rel; }

  std::unique_ptr<TempTree> tree;
  std::string root;
  std::shared_ptr<adapterlib::watchhub::Hub> hub;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  std::shared_ptr<port::vaultport::VaultChanges> changes;
};

TEST_F(VaultWatchTest, ManySavesOfOneNoteGiveItOncePerBatch) {
  Start({File("a.md", "# A\n")});
  for (int i = 0; i < 100; ++i) Write(At("a.md"));
  EXPECT_EQ(Gather({"a.md"}), (std::set<std::string>{"a.md"}));
  // Saves that outlasted one delay give it in a later batch, alone.
  EXPECT_TRUE(std::ranges::all_of(PathsUntil("marker.md"), [](const std::string& p) { return p == "a.md"; }));
}

TEST_F(VaultWatchTest, NewNestedFolderWithNotesGivesTheirPaths) {
  Start({File("a.md", "# A\n")});
  fs::create_directories(At("n/s"));
  for (const char* name : {"n/s/1.md", "n/s/2.md", "n/s/3.md"}) Write(At(name), "# N\n");
  const std::set<std::string> want{"n/s/1.md", "n/s/2.md", "n/s/3.md"};
  EXPECT_EQ(Gather(want), want);
  // A note may come twice (from the folder's walk and from its own event),
  // never anything else.
  const std::set<std::string> later = PathsUntil("marker.md");
  EXPECT_TRUE(std::includes(want.begin(), want.end(), later.begin(), later.end()))
      << ::testing::PrintToString(later);
}

TEST_F(VaultWatchTest, FolderMovedInGivesTheNotesItBrings) {
  Start({File("a.md", "# A\n")});
  TempTree outside({File("in/1.md", "x"), File("in/2.md", "x"), File("in/deep/3.md", "x")});
  fs::rename(outside.Path("in"), At("in"));
  const std::set<std::string> want{"in/1.md", "in/2.md", "in/deep/3.md"};
  EXPECT_EQ(Gather(want), want);
  // Its notes came from its walk, which is over: the folders it brought are
  // watched, so a save deep inside is seen on its own.
  Write(At("in/deep/3.md"));
  EXPECT_EQ(Gather({"in/deep/3.md"}), (std::set<std::string>{"in/deep/3.md"}));
}

TEST_F(VaultWatchTest, AtomicSaveGivesTheNoteNeverItsTemporaryName) {
  Start({File("a.md", "# A\n")});
  Write(At(".a.md.tmp1234"), "# A again\n");
  fs::rename(At(".a.md.tmp1234"), At("a.md"));
  EXPECT_EQ(Next(), (VaultEvent{Kind::Batch, {"a.md"}}));
  EXPECT_TRUE(Until("marker.md").empty());
}

// An empty folder made in the vault is told by the lost signal, and a note
// written into it afterwards comes as its path: the folder is watched.
TEST_F(VaultWatchTest, AnEmptyFolderMadeInTheVaultGivesTheLostSignal) {
  Start({File("a.md", "x")});
  fs::create_directory(At("Empty"));
  EXPECT_EQ(NextSignal(), Kind::Lost);
  Write(At("Empty/n.md"));
  EXPECT_EQ(Gather({"Empty/n.md"}), (std::set<std::string>{"Empty/n.md"}));
}

TEST_F(VaultWatchTest, RemovingAKnownFolderGivesTheLostSignal) {
  Start({File("f/a.md", "x"), File("f/g/b.md", "x")});
  fs::remove_all(At("f"));
  // The notes removed before the folder may come first, as a batch.
  EXPECT_EQ(NextSignal(), Kind::Lost);
}

TEST_F(VaultWatchTest, MovingTheVaultAwayEndsTheWatch) {
  Start({File("a.md", "x")});
  TempTree outside;
  fs::rename(root, outside.Path("moved"));
  EXPECT_EQ(NextSignal(), Kind::Closed);
  fs::rename(outside.Path("moved"), root);
}

// The vault's folder renamed away and a link to another folder put in its
// place: neither the moved folder's files nor the other folder's come as
// vault paths, and the watch ends.
TEST_F(VaultWatchTest, ARootSwappedForALinkEndsTheWatchReportingNothing) {
  Start({File("a.md", "x"), File("sub/b.md", "x")});
  TempTree outside({File("other/c.md", "x"), Folder("other/sub")});
  fs::rename(root, outside.Path("moved"));
  fs::create_directory_symlink(outside.Path("other"), root);
  for (int i = 0; i < 20; ++i) {
    Write(outside.Path("moved/m" + std::to_string(i) + ".md"));
    Write(outside.Path("moved/sub/m" + std::to_string(i) + ".md"));
    Write(outside.Path("other/o" + std::to_string(i) + ".md"));
  }
  fs::create_directory(outside.Path("moved/new"));
  Write(outside.Path("moved/new/n.md"));
  std::vector<VaultEvent> seen;
  for (int i = 0; i < 50; ++i) {
    seen.push_back(Next());
    if (seen.back().kind == Kind::Closed) break;
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (VaultEvent{Kind::Closed, {}}));
  for (const auto& e : seen) EXPECT_TRUE(e.Paths.empty()) << ::testing::PrintToString(e.Paths);
  fs::remove(root);
}

// A folder moved in and renamed 500 times while its files are renamed 2,000
// times: at the end the follower knows every file of the last folder, and
// a note written there later still arrives (the folder is still watched).
TEST_F(VaultWatchTest, ARenameStormEndsWithTheLastFolderFollowed) {
  Start({File("a.md", "x")});
  TempTree outside;
  constexpr int kFiles = 8;
  fs::create_directory(outside.Path("box"));
  for (int i = 0; i < kFiles; ++i) Write(outside.Path("box/f" + std::to_string(i) + "-0.md"));
  std::vector<int> generation(kFiles, 0);
  std::string folder = "d0";
  fs::rename(outside.Path("box"), At(folder));
  for (int j = 1, renamed = 0; j <= 500; ++j) {
    const std::string next = "d" + std::to_string(j);
    fs::rename(At(folder), At(next));
    folder = next;
    for (int k = 0; k < 4; ++k, ++renamed) {
      const int f = renamed % kFiles;
      const std::string base = folder + "/f" + std::to_string(f) + "-";
      fs::rename(At(base + std::to_string(generation[f]) + ".md"), At(base + std::to_string(generation[f] + 1) + ".md"));
      ++generation[f];
    }
  }
  // What the follow loop would hold: a batch refreshes its paths by what is
  // on disk, a lost signal reads the whole vault.
  const auto on_disk = [this] {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
    }
    return files;
  };
  std::set<std::string> known{"a.md"};
  const auto follow_until_equal = [&] {
    for (int i = 0; i < 200 && known != on_disk(); ++i) {
      const VaultEvent e = Next();
      ASSERT_NE(e.kind, Kind::Closed) << ::testing::PrintToString(e.Paths);
      if (e.kind == Kind::Lost) {
        known = on_disk();
        continue;
      }
      for (const auto& path : e.Paths) {
        if (fs::is_regular_file(At(path))) {
          known.insert(path);
        } else {
          known.erase(path);
        }
      }
    }
    EXPECT_EQ(known, on_disk());
  };
  follow_until_equal();
  Write(At(folder + "/later.md"));
  follow_until_equal();
  EXPECT_TRUE(known.contains(folder + "/later.md"));
}

TEST_F(VaultWatchTest, ChangesUnderIgnoredFoldersAreNotReported) {
  Start({File("a.md", "x"), Folder(".git/objects")});
  Write(At(".git/objects/x"));
  Write(At(".quorl-notes.md"));
  EXPECT_TRUE(Until("marker.md").empty());
}

TEST_F(VaultWatchTest, CancellingTheContextClosesTheStream) {
  Start({File("a.md", "x")});
  cancel();
  EXPECT_EQ(Next().kind, Kind::Closed);
  EXPECT_TRUE(hub->PlacedWatches().empty() || Next().kind == Kind::Closed);
}

TEST_F(VaultWatchTest, AFolderThatIsNoVaultFolderFails) {
  auto hub = std::make_shared<adapterlib::watchhub::Hub>(std::make_shared<platform::watch::Inotify>());
  Watcher watcher({}, hub);
  auto got = watcher.WatchVault(base::Context::Background(), {.Path = "/no/such/vault/folder"});
  EXPECT_FALSE(got);
  Watcher no_hub({}, nullptr);
  TempTree tree;
  auto refused = no_hub.WatchVault(base::Context::Background(), {.Path = tree.Path().string()});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), adapterlib::watchhub::ErrNoHub()));
}

TEST(FileWatch, SignalsForTheFileAndItsCompanionsMergingWhatWaits) {
  TempTree tree({File("index.db", "db"), File("other.txt", "x")});
  auto hub = std::make_shared<adapterlib::watchhub::Hub>(std::make_shared<platform::watch::Inotify>());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto signal = WatchFile(ctx, hub, tree.Path("index.db").string());
  ASSERT_TRUE(signal) << signal.error().Message();
  auto wait = [&] {
    auto [limited, done] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(10));
    auto got = (*signal)->Wait(limited);
    done();
    return got.value_or(false);
  };
  for (int i = 0; i < 10; ++i) Write(tree.Path("index.db-wal"));
  EXPECT_TRUE(wait());
  // What came before the first take merged into it; the next change gives
  // one more.
  Write(tree.Path("index.db"));
  EXPECT_TRUE(wait());
  cancel();
  // Once the watch ends, the signals of changes still on their way are
  // given (a slow relay may hand them one by one), then the end. Each
  // signal needs an event, and the writes above made far fewer than 100.
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    auto [limited, done] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(10));
    auto got = (*signal)->Wait(limited);
    done();
    ASSERT_TRUE(got) << got.error().Message();
    ended = !*got;
  }
  EXPECT_TRUE(ended);
}

// The debounce on its own, driven by hand.
class DebounceTest : public ::testing::Test {
 protected:
  DebounceTest()
      : tree({File("a.md", "x"), File("known/b.md", "x")}),
        reader(*vaultreader::Open(fs::canonical(tree.Path()).string(), {})),
        folders(std::move(Folders::Read(reader).first)),
        out(std::make_shared<Outbox>()),
        debounce(*folders, *out, std::chrono::milliseconds(50), loop) {}

  std::string At(const std::string& rel) const { return reader->Root() + "/" + rel; }
  // What the consumer would take now, without waiting.
  std::optional<VaultEvent> Take() {
    auto [c, cancel] = base::WithCancel(base::Context::Background());
    cancel();
    auto got = out->Next(c);
    if (!got) return std::nullopt;
    return *got;
  }

  TempTree tree;
  std::shared_ptr<vaultreader::VaultReader> reader;
  std::unique_ptr<Folders> folders;
  std::shared_ptr<Outbox> out;
  testing::RecordedWalks loop;
  std::vector<std::string>& walks = loop.walks;
  Debounce debounce;
};

TEST_F(DebounceTest, SeventyThousandWaitingEventsGiveOneLostSignalAndNoBatch) {
  EventBuffer buffer;
  for (int i = 0; i < 70000; ++i) buffer.Put({At("a.md"), platform::watch::EventKind::Write});
  const auto now = Debounce::Clock::now();
  debounce.HandleEvents(buffer.Take(), now);
  debounce.Tick(now + std::chrono::seconds(1));
  EXPECT_EQ(Take(), (VaultEvent{Kind::Lost, {}}));
  EXPECT_EQ(Take(), std::nullopt);
  EXPECT_FALSE(debounce.Deadline());
}

TEST_F(DebounceTest, PathsWaitOneDelayAndGatherWhileTheConsumerIsBusy) {
  const auto t0 = Debounce::Clock::now();
  debounce.HandleEvents({{{At("a.md"), platform::watch::EventKind::Write}}, false, false}, t0);
  debounce.Tick(t0 + std::chrono::milliseconds(10));
  EXPECT_EQ(Take(), std::nullopt);
  // A later path does not push the timer back.
  debounce.HandleEvents({{{At("known/b.md"), platform::watch::EventKind::Write}}, false, false},
                        t0 + std::chrono::milliseconds(40));
  debounce.Tick(t0 + std::chrono::milliseconds(50));
  debounce.HandleEvents({{{At("a.md"), platform::watch::EventKind::Write}}, false, false},
                        t0 + std::chrono::milliseconds(60));
  debounce.Tick(t0 + std::chrono::milliseconds(110));
  const auto got = Take();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Paths, (std::vector<std::string>{"a.md", "known/b.md"}));
}

TEST_F(DebounceTest, AFailedWalkDropsWhatWasGatheredForTheLostSignal) {
  const auto t0 = Debounce::Clock::now();
  debounce.HandleEvents({{{At("a.md"), platform::watch::EventKind::Write}}, false, false}, t0);
  debounce.Tick(t0 + std::chrono::milliseconds(60));
  debounce.HandleWalk({.IsWholeVault = true}, t0 + std::chrono::milliseconds(70));
  EXPECT_EQ(Take(), (VaultEvent{Kind::Lost, {}}));
  EXPECT_EQ(Take(), std::nullopt);
}

// A new folder with no file the vault holds (nothing at all, or only hidden
// names) has no path to report: the lost signal tells of it, once, and no
// batch comes with it.
TEST_F(DebounceTest, ANewFolderWithoutFilesGivesTheLostSignal) {
  fs::create_directories(At("empty"));
  fs::create_directories(At("hidden/.git"));
  Write(At("hidden/.git/config"));
  for (const std::string folder : {"empty", "hidden"}) {
    const auto t0 = Debounce::Clock::now();
    walks.clear();
    debounce.HandleEvents({{{At(folder), platform::watch::EventKind::Create}}, false, false}, t0);
    EXPECT_EQ(walks, (std::vector<std::string>{At(folder)}));
    debounce.HandleWalk(folders->GetPathsUnder(base::Context::Background(), At(folder)), t0);
    debounce.Tick(t0 + std::chrono::seconds(1));
    EXPECT_EQ(Take(), (VaultEvent{Kind::Lost, {}})) << folder;
    EXPECT_EQ(Take(), std::nullopt) << folder;
  }
}

class FoldersTest : public ::testing::Test {
 protected:
  FoldersTest()
      : tree({File("a.md", "x"), File("known/deep/b.md", "x"), File(".git/config", "x"), Folder("known/other")}),
        reader(*vaultreader::Open(fs::canonical(tree.Path()).string(), {})),
        folders(std::move(Folders::Read(reader).first)) {}
  std::string At(const std::string& rel) const { return reader->Root() + "/" + rel; }

  TempTree tree;
  std::shared_ptr<vaultreader::VaultReader> reader;
  std::unique_ptr<Folders> folders;
};

TEST_F(FoldersTest, ReadsEveryFolderButTheSkippedOnes) {
  EXPECT_EQ(folders->Known(), (std::set<std::string>{".", "known", "known/deep", "known/other"}));
}

TEST_F(FoldersTest, JudgesEventPaths) {
  fs::remove(At("a.md"));
  fs::create_directories(At("new/inner"));
  struct Case {
    std::string path;
    Concern want;
  };
  const Case cases[] = {
      {At("known/deep/b.md"), {.Path = "known/deep/b.md"}},
      {At("a.md"), {.Path = "a.md"}},  // deleted
      {At(".git/config"), {}},
      {At(".git/objects/gone"), {}},
      {reader->Root(), {}},
      {"/somewhere/else.md", {.IsWholeVault = true}},
      {At("new"), {.Folder = At("new")}},
      {At("new"), {}},  // known by now
      {At("known/other"), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(folders->GetConcernedPaths(c.path), c.want) << c.path;
}

TEST_F(FoldersTest, AKnownFolderGoneTakesItsSubfoldersAndAsksForTheWholeVault) {
  fs::remove_all(At("known"));
  EXPECT_EQ(folders->GetConcernedPaths(At("known")), (Concern{.IsWholeVault = true}));
  EXPECT_EQ(folders->Known(), (std::set<std::string>{"."}));
}

TEST_F(FoldersTest, WalksANewFolderForItsFilesAndFolders) {
  fs::create_directories(At("in/sub"));
  fs::create_directories(At("in/.hidden"));
  for (int i = 0; i < 10; ++i) Write(At("in/" + std::to_string(i) + ".md"));
  Write(At("in/sub/x.png"));
  Write(At("in/.hidden/y.md"));
  testing::RecordedPlacer placer;
  const std::vector<std::string>& placed = placer.placed;
  folders->SetPlacer(&placer);
  const WalkResult got = folders->GetPathsUnder(base::Context::Background(), At("in"));
  EXPECT_FALSE(got.IsWholeVault);
  EXPECT_EQ(got.Paths.size(), 11u);
  EXPECT_TRUE(folders->IsKnownFolder("in/sub"));
  EXPECT_FALSE(folders->IsKnownFolder("in/.hidden"));
  EXPECT_EQ(placed, (std::vector<std::string>{At("in/sub")}));
}

TEST_F(FoldersTest, AWalkPastTheLimitAsksForTheWholeVault) {
  fs::create_directories(At("big"));
  for (int i = 0; i < kMaxWalkEntries + 10; ++i) std::ofstream(At("big/" + std::to_string(i) + ".md"));
  EXPECT_EQ(folders->GetPathsUnder(base::Context::Background(), At("big")), (WalkResult{.IsWholeVault = true}));
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultwatch
