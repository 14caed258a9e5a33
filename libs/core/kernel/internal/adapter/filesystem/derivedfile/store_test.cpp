/*
 * Runs a derived-data store against real temporary folder trees, so links, locks, renames and
 * replaced folders behave as the system makes them. Each test lays out a tree, opens a store on it
 * through one helper, calls the store, and then compares results, error kinds and often the files
 * left on disk. Refusals are checked together with their side effects: a refused write must leave
 * the vault's configuration and folders outside it as they were. Most cases run in one thread, but
 * one shares a store among threads while the configuration file is swapped, and one forks a child
 * to hold a claim.
 */
#include "core/kernel/internal/adapter/filesystem/derivedfile/store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"

#include "base/testing/temp_tree.h"
#include "core/kernel/domain/vault/errors.h"
#include "core/kernel/internal/adapter/filesystem/derivedfile/testing/append.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::internal::adapter::filesystem::derivedfile {
namespace {

namespace fs = std::filesystem;
namespace vault = domain::vault;
using base::testing::File;
using base::testing::Folder;
using base::testing::TempTree;

const base::Context kStoreCtx = base::Context::Background();
// The two configurations differ in their id alone, so a test that swaps one for the other changes
// the vault's identity and nothing else.
constexpr char kConfigA[] = R"({"v":1,"id":"01HZX0000000000000000000AA"})";
constexpr char kConfigB[] = R"({"v":1,"id":"01HZX0000000000000000000BB"})";

// Records a failed open without ending the test and returns null, because the fatal ASSERT macros
// cannot be used in a function that returns a value. The message is built on failure only, when an
// error exists to be read.
std::shared_ptr<DerivedStore> MustOpen(const fs::path& vault, std::vector<std::string> areas = {"core"}) {
  auto store = OpenDerived(vault.string(), {}, areas);
  EXPECT_TRUE(store) << store.error().Message();
  return store ? *store : nullptr;
}

TEST(DerivedStoreTest, Areas) {
  TempTree tree({File(".quorl/config.json", kConfigA)});
  auto store = MustOpen(tree.Path(), {"", "core"});
  EXPECT_EQ(store->Area(), "core");
  // One bad area refuses the whole open, even beside a valid one. Both slash and backslash count
  // as separators here, so "a\b" is two folders just as "a/b" is.
  for (const char* bad : {"a/b", "a\\b", "..", "."}) {
    auto refused = OpenDerived(tree.Path().string(), {}, {"core", bad});
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().Message(), base::Sprintf("%q is not one folder", bad));
  }
  // With the empty name skipped no area is left, which is an error and not a store without areas.
  auto none = OpenDerived(tree.Path().string(), {}, {""});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "a store names at least one area");
  EXPECT_FALSE(OpenDerived(tree.Path("missing").string(), {}, {"core"}));
}

TEST(DerivedStoreTest, WritesReadsListsAndRenames) {
  TempTree tree({File(".quorl/config.json", kConfigA)});
  auto store = MustOpen(tree.Path());
  ASSERT_TRUE(store->Write(kStoreCtx, "core/a.json", "{}"));
  // Backslashes in a name are taken as separators: this write is read back below as
  // core/deep/b.json. It also shows that a write makes the missing folder "deep".
  ASSERT_TRUE(store->Write(kStoreCtx, "core\\deep\\b.json", "bee"));
  EXPECT_EQ(store->Read(kStoreCtx, "core/deep/b.json").value(), "bee");
  auto opened = store->Open(kStoreCtx, "core/a.json");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->Size, 2);
  EXPECT_TRUE(opened->Stream->Close());

  auto listed = store->List(kStoreCtx, "core");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<Listed>{{"core/a.json", 2}}));  // sub-folders never appear
  EXPECT_TRUE(store->List(kStoreCtx, "core/none")->empty());

  ASSERT_TRUE(store->Rename(kStoreCtx, "core/a.json", "core/deep/c.json"));
  EXPECT_EQ(store->Read(kStoreCtx, "core/deep/c.json").value(), "{}");
  auto missing = store->Read(kStoreCtx, "core/a.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), platform::ErrNotExist()));
  // Unlike a write, a rename does not make the target's folders. The rename above worked because
  // core/deep already existed.
  EXPECT_FALSE(store->Rename(kStoreCtx, "core/deep/c.json", "core/no/such/folder.json"));

  // The area itself may be named here, and its folder goes too. The second call finds nothing and
  // still succeeds.
  ASSERT_TRUE(store->RemoveAll(kStoreCtx, "core"));
  EXPECT_FALSE(fs::exists(tree.Path(".quorl/core")));
  EXPECT_TRUE(store->RemoveAll(kStoreCtx, "core"));
}

TEST(DerivedStoreTest, AFileLargerThanTheCapIsRefusedUnread) {
  TempTree tree({File(".quorl/config.json", kConfigA), File(".quorl/core/huge.json", "")});
  // Sparse: no disk is taken, and reading it whole would take 256 MiB.
  fs::resize_file(tree.Path(".quorl/core/huge.json"), platform::kMaxReadBytes + 1);
  auto store = MustOpen(tree.Path());
  auto refused = store->Read(kStoreCtx, "core/huge.json");
  ASSERT_FALSE(refused);
  // The file is one byte over the cap: 256 MiB is 268435456 bytes, so the size reported is
  // 268435457. Just the end of the message is compared, as it begins with text that this test does
  // not fix.
  EXPECT_TRUE(refused.error().Message().ends_with(" is 268435457 bytes, and 268435456 is the most a file is read at"))
      << refused.error().Message();
}

TEST(DerivedStoreTest, NamesOutsideTheAreas) {
  TempTree tree({File(".quorl/config.json", kConfigA)});
  auto store = MustOpen(tree.Path());
  struct Case {
    std::string name;
    std::string want;
  };
  // Areas are matched by whole path elements, so "corex/a" is not in "core" although the
  // characters agree. Names are judged after cleaning: "core/../config.json" becomes
  // "config.json", which is still in the service folder but in no area of the store. "../a" leaves
  // the service folder altogether and gets the shorter message.
  const Case cases[] = {
      {"corex/a", "corex/a is not in the core store: the path is outside the vault"},
      {"other/a", "other/a is not in the core store: the path is outside the vault"},
      {"core/../config.json", "core/../config.json is not in the core store: the path is outside the vault"},
      {"../a", "../a: the path is outside the vault"},
      {"", "the path is outside the vault: it is empty"},
  };
  for (const Case& c : cases) {
    auto written = store->Write(kStoreCtx, c.name, "x");
    ASSERT_FALSE(written) << c.name;
    EXPECT_TRUE(base::Is(written.error(), vault::ErrOutside())) << c.name;
    EXPECT_EQ(written.error().Message(), c.want);
  }
  // The third name above would have reached this file had the name been checked by its first
  // element alone.
  EXPECT_EQ(tree.Read(".quorl/config.json"), kConfigA);
}

TEST(DerivedStoreTest, ALinkLeadingOutOfTheAreaMakesEveryNameBelowItOutside) {
  TempTree outside({File("x.json", "outside")});
  TempTree tree({File(".quorl/config.json", kConfigA), Folder(".quorl/core")});
  fs::create_directory_symlink(outside.Path(), tree.Path(".quorl/core/out"));
  auto store = MustOpen(tree.Path());
  // The names cover an existing file, a new file, and a new file in a folder that does not exist
  // yet. The last two cannot be resolved whole, so the link has to be noticed from the part of the
  // path that does exist.
  for (const char* name : {"core/out/x.json", "core/out/new.json", "core/out/deep/new.json"}) {
    auto written = store->Write(kStoreCtx, name, "stolen");
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error().Message(), std::string(name) + ": the path is outside the vault");
    EXPECT_FALSE(store->Read(kStoreCtx, name)) << name;
    EXPECT_FALSE(store->Append(kStoreCtx, name, "x")) << name;
    EXPECT_FALSE(store->ClaimName(kStoreCtx, name)) << name;
  }
  EXPECT_EQ(outside.Read("x.json"), "outside");
  // One entry means that none of the refused calls left a new file, folder or claim file behind
  // the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.Path()), fs::directory_iterator()), 1);
}

TEST(DerivedStoreTest, AServiceFolderLinkedOutOfTheVaultIsRefused) {
  TempTree outside({File("config.json", kConfigA)});
  TempTree tree({Folder("v")});
  fs::create_directory_symlink(outside.Path(), tree.Path("v/.quorl"));
  // Opening succeeds although the service folder is a link out of the vault; the refusal comes
  // with the first operation on a name.
  auto store = MustOpen(tree.Path("v"));
  auto written = store->Write(kStoreCtx, "core/a", "a");
  ASSERT_FALSE(written);
  EXPECT_TRUE(base::Is(written.error(), vault::ErrOutside())) << written.error().Message();
  EXPECT_FALSE(store->ClaimName(kStoreCtx, "core/indexing"));
  EXPECT_FALSE(fs::exists(outside.Path("core")));
}

TEST(DerivedStoreTest, TheFolderMustStillHoldTheVaultTheStoreWasOpenedOn) {
  TempTree tree({File("v/.quorl/config.json", kConfigA)});
  auto store = MustOpen(tree.Path("v"));
  ASSERT_TRUE(store->Write(kStoreCtx, "core/a", "a"));
  // The store keeps its path while another vault, with a different id, takes the place of the
  // first. Without the identity check the read would look for its file in the wrong vault.
  fs::rename(tree.Path("v"), tree.Path("first"));
  fs::create_directories(tree.Path("v/.quorl"));
  std::ofstream(tree.Path("v/.quorl/config.json")) << kConfigB;
  auto other = store->Read(kStoreCtx, "core/a");
  ASSERT_FALSE(other);
  const std::string vault_path = tree.Path("v").string();
  EXPECT_EQ(other.error().Message(),
            vault_path + " has \"01HZX0000000000000000000BB\" and not \"01HZX0000000000000000000AA\": "
                         "the folder is not the vault this store was opened on");
  EXPECT_TRUE(base::Is(other.error(), vault::ErrNotThisVault()));
  // Putting the first vault back makes the same store work again, so a mismatch fails the one
  // operation and does not close the store for good.
  fs::remove_all(tree.Path("v"));
  fs::rename(tree.Path("first"), tree.Path("v"));
  EXPECT_EQ(store->Read(kStoreCtx, "core/a").value(), "a");
}

// Threads share one store while the vault's configuration file is replaced
// under them by a copy: every replacement makes the next operation read the
// identity and the places again, while the others read them.
TEST(DerivedStoreTest, ThreadsShareAStoreWhileItsConfigurationIsReplaced) {
  TempTree tree({File(".quorl/config.json", kConfigA)});
  auto store = MustOpen(tree.Path());
  std::atomic<bool> done{false};
  std::thread replacer([&] {
    for (int i = 0; i < 2000 && !done; ++i) {
      // The copy is written under another name and then renamed over the configuration, so a
      // reader meets a whole file, never a half-written one. The id stays the same, so the
      // identity check has to keep passing.
      std::ofstream(tree.Path(".quorl/config.next")) << kConfigA;
      fs::rename(tree.Path(".quorl/config.next"), tree.Path(".quorl/config.json"));
    }
  });
  // Guards the failures list, which the workers append to. It is read without the lock further
  // down, after they have been joined.
  std::mutex mu;
  std::vector<std::string> failures;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Each worker writes in its own folder and uses the name as the content, so a read that
        // lands on another file shows up as a wrong value.
        const std::string name = base::Sprintf("core/t%d/%d", t, i);
        std::string failed;
        if (auto written = store->Write(kStoreCtx, name, name); !written) {
          failed = written.error().Message();
        } else if (auto read = store->Read(kStoreCtx, name); !read || *read != name) {
          failed = read ? "read " + *read : read.error().Message();
        }
        if (!failed.empty()) {
          std::lock_guard lock(mu);
          failures.push_back(name + ": " + failed);
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  // Set after the workers are done, so that replacements can go on while they run; the replacer
  // also stops by itself after 2000 rounds. It must be joined before the test ends, as destroying
  // a running thread ends the process.
  done = true;
  replacer.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  auto listed = store->List(kStoreCtx, "core/t3");
  ASSERT_TRUE(listed);
  // Exactly the 40 files of the last worker: no write was lost, and none left an extra file in the
  // folder.
  EXPECT_EQ(listed->size(), 40u);
}

TEST(DerivedStoreTest, AFolderWithoutConfigurationWorksWhileItExists) {
  TempTree tree({Folder("v")});
  auto store = MustOpen(tree.Path("v"));
  ASSERT_TRUE(store->Write(kStoreCtx, "core/a", "a"));
  fs::create_directories(tree.Path("v/.quorl"));
  std::ofstream(tree.Path("v/.quorl/config.json")) << kConfigA;
  // The store was opened on a folder with no id, and having none is part of what it remembers. A
  // folder that gains an id later therefore counts as another vault.
  auto now_a_vault = store->Read(kStoreCtx, "core/a");
  ASSERT_FALSE(now_a_vault);
  EXPECT_TRUE(base::Is(now_a_vault.error(), vault::ErrNotThisVault()));
  fs::remove_all(tree.Path("v"));
  EXPECT_FALSE(store->Read(kStoreCtx, "core/a"));
}

TEST(DerivedStoreTest, RemoveTakesTheClaimFileToo) {
  TempTree tree({File(".quorl/config.json", kConfigA), File(".quorl/core/gone.claim", "")});
  auto store = MustOpen(tree.Path());
  // The tree holds the claim file but not "core/gone" itself, so the absent file must not stop the
  // removal of its claim file.
  ASSERT_TRUE(store->Remove(kStoreCtx, "core/gone"));
  EXPECT_FALSE(fs::exists(tree.Path(".quorl/core/gone.claim")));
  EXPECT_TRUE(store->Remove(kStoreCtx, "core/never"));
}

TEST(DerivedStoreTest, APartialAppendIsTakenBack) {
  TempTree tree({File(".quorl/config.json", kConfigA), File(".quorl/core/log", "0123")});
  auto store = MustOpen(tree.Path());
  testing::ScriptedAppend append;
  // The append takes 4 of the 10 bytes, so "abcd" reaches the log for a moment. The store then
  // cuts the file back to "0123" and reports the short write.
  append.most = 4;
  store->SetWriteForTest(append);
  auto appended = store->Append(kStoreCtx, "core/log", "abcdefghij");
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().Message(), "core/log: 4 of 10 bytes: short write");
  EXPECT_TRUE(base::Is(appended.error(), ErrShortWrite()));
  EXPECT_EQ(tree.Read(".quorl/core/log"), "0123");

  // The store holds a pointer to this object, so changing it here takes effect without setting it
  // again. Now the call itself fails, and the count in the message is 0 of 3 bytes.
  append.fail_errno = ENOSPC;
  auto full = store->Append(kStoreCtx, "core/log", "abc");
  ASSERT_FALSE(full);
  EXPECT_NE(full.error().Message().find("core/log: 0 of 3 bytes: write"), std::string::npos) << full.error().Message();
  EXPECT_EQ(tree.Read(".quorl/core/log"), "0123");

  append = testing::ScriptedAppend();  // writes whole
  ASSERT_TRUE(store->Append(kStoreCtx, "core/log", "45"));
  // An append makes both the missing folder and the missing file.
  ASSERT_TRUE(store->Append(kStoreCtx, "core/new/log", "x"));
  EXPECT_EQ(tree.Read(".quorl/core/log"), "012345");
  EXPECT_EQ(tree.Read(".quorl/core/new/log"), "x");
}

TEST(DerivedStoreTest, AClaimExcludesASecondClaimInTheSameProcess) {
  TempTree tree({File(".quorl/config.json", kConfigA)});
  auto store = MustOpen(tree.Path());
  const IndexClaim claim = store->NewIndexClaim(std::string(kIndexingClaim));
  auto held = claim.ClaimIndex(kStoreCtx);
  ASSERT_TRUE(held) << held.error().Message();
  // The holder is the claim, not the process: a lock that belonged to the process as a whole would
  // let this second call through.
  auto again = store->ClaimName(kStoreCtx, "core/indexing");
  ASSERT_FALSE(again);
  EXPECT_TRUE(base::Is(again.error(), vault::ErrClaimed()));
  ASSERT_TRUE(held->Release());
  auto after = claim.ClaimIndex(kStoreCtx);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->Release());
  // Releasing drops the lock and leaves the file, so the presence of a claim file does not mean
  // that the name is held.
  EXPECT_TRUE(fs::exists(tree.Path(".quorl/core/indexing.claim")));
  EXPECT_FALSE(store->ClaimName(kStoreCtx, "other/x"));
}

TEST(DerivedStoreTest, AClaimHeldByAnotherProcessFailsAtOnceUntilItExits) {
  TempTree tree({File(".quorl/config.json", kConfigA)});
  auto store = MustOpen(tree.Path());
  // Two pipes set the order between the processes: the child reports on "ready" once it has tried
  // to claim, and waits on "finish" until the parent has been refused.
  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Claimed after the fork, so the parent has no copy of the child's open claim file that could
    // keep the lock alive after the child exits.
    auto held = store->ClaimName(kStoreCtx, "core/indexing");
    const char status = held ? 'y' : 'n';
    (void)!::write(ready[1], &status, 1);
    char done;
    (void)!::read(finish[0], &done, 1);  // hold until the parent has tried
    ::_exit(0);                           // the system drops the lock with the process
  }
  char status = 0;
  // Blocks until the child has its claim; without this wait the parent could claim first and the
  // refusal would not be tested.
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  ASSERT_EQ(status, 'y');
  auto refused = store->ClaimName(kStoreCtx, "core/indexing");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            tree.Path().string() + "/.quorl/core/indexing.claim: the name is claimed by another caller");
  EXPECT_TRUE(base::Is(refused.error(), vault::ErrClaimed()));
  (void)!::write(finish[1], "x", 1);
  int wstatus = 0;
  // The child must be gone before the next claim, since its exit is what frees the name; it never
  // releases the claim itself.
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  auto claimed = store->ClaimName(kStoreCtx, "core/indexing");
  ASSERT_TRUE(claimed) << claimed.error().Message();
  EXPECT_TRUE(claimed->Release());
  EXPECT_TRUE(fs::exists(tree.Path(".quorl/core/indexing.claim")));
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::filesystem::derivedfile
