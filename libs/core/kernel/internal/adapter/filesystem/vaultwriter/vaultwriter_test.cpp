/*
 * Runs the vault writers on real temporary trees and checks two things after a call: the error
 * that came back and what the disk then holds. WriterTest reaches writers through the VaultWriters
 * factory and one shared set of locks, so it can also test version counting and waiting for the
 * vault lock. The trash tests, some table tests and the containment tests call OpenForWriting
 * directly, without locks. Refusals matter as much as successes here: most tests read the old
 * content back after a refused change. The containment tests keep a second tree outside the vault
 * to show that nothing leaks into it.
 */
#include "core/kernel/internal/adapter/filesystem/vaultwriter/vaultwriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/domain/vault/errors.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter {
namespace {

namespace fs = std::filesystem;
namespace vault = domain::vault;
using base::testing::File;
using base::testing::Folder;
using base::testing::Symlink;
using base::testing::TempTree;

// Never cancelled and without a deadline; the tests about cancelling and waiting derive their own
// contexts from it.
const base::Context kCtx = base::Context::Background();

// Uses lstat, so a link would report its own mode and not its target's. The mask 07777 drops the
// file type bits, so a regular file with rw-r--r-- gives 0644. A failed lstat is reported but does
// not stop the test, and the zeroed struct then gives 0.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Stands for what a reader remembers of a note with this content. The path is fixed to a.md even
// where a test passes the stat for another file, and the modification time keeps its default.
FileStat StatWithHash(std::string_view content) {
  FileStat st;
  st.Path = "a.md";
  st.Size = static_cast<int64_t>(content.size());
  st.Hash = base::Sha256Hex(content);
  return st;
}

// Fixture with one small vault and one set of locks per test. The writers it opens and the
// factories that tests build from locks_ share lock and counter, while two tests never see each
// other's changes.
class WriterTest : public ::testing::Test {
 protected:
  // The factory is a temporary and gone when this returns; the writer lives on through its shared
  // pointer. Later calls get a new writer but the same locks_.
  std::shared_ptr<VaultWriter> Writer(Options opts = {}) {
    auto writer = VaultWriters(std::move(opts), locks_).Open(Vault{.ID = {}, .Name = "v", .Path = tree_.Path().string()});
    EXPECT_TRUE(writer) << writer.error().Message();
    return *writer;
  }
  Vault TheVault() const { return Vault{.ID = {}, .Name = "v", .Path = tree_.Path().string()}; }

  std::shared_ptr<Locks> locks_ = std::make_shared<Locks>();
  // The odd entries are there to be refused or followed: x.md is a folder with a note's name,
  // to-text.md is a link with a note's name to a file that is no note, and alias.md is a link to a
  // real note in another folder.
  TempTree tree_{{File("a.md", "old"), Folder("x.md"), File("c.txt", "text"), File("notes/n.md", "n"),
                  Symlink("alias.md", "notes/n.md"), Symlink("to-text.md", "c.txt"), Folder(".trash")}};
};

TEST_F(WriterTest, AZeroStatCreatesTheNoteAndItsFolders) {
  ::umask(022);
  auto written = Writer()->Write(kCtx, "new/deep/b.md", "# B\n", FileStat{});
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(tree_.Read("new/deep/b.md"), "# B\n");
  // These modes hold only under the umask 022 set above: 0666 without 022 is 0644 for the file,
  // 0777 without 022 is 0755 for the folder. The umask belongs to the whole process, so the test
  // sets it instead of relying on the caller's.
  EXPECT_EQ(ModeOf(tree_.Path("new/deep/b.md")), 0644u);
  EXPECT_EQ(ModeOf(tree_.Path("new/deep")), 0755u);
  EXPECT_EQ(written->Stat.Path, "new/deep/b.md");
  // Size counts bytes: '#', space, 'B' and the newline make 4.
  EXPECT_EQ(written->Stat.Size, 4);
  EXPECT_EQ(written->Stat.Hash, base::Sha256Hex("# B\n"));
  EXPECT_TRUE(written->Stat.Kind.empty());
  EXPECT_FALSE(written->Stat.ModTime.IsZero());
}

// Writes whose folder flushes wait for FlushFolders replace each note at
// once, leave no temporary file, and flush what they touched when asked; a
// folder gone meanwhile has nothing to flush.
TEST_F(WriterTest, DeferredFolderFlushesComeOnceWhenAsked) {
  auto writer = Writer();
  // Must come before the writes, since it changes how the later ones treat their folders.
  writer->DeferFolderFlushes();
  // Three kinds of write go through the deferred path: a checked replacement, an unchecked
  // replacement, and the creation of m.md.
  ASSERT_TRUE(writer->Write(kCtx, "a.md", "new a", StatWithHash("old")));
  ASSERT_TRUE(writer->Write(kCtx, "notes/n.md", "new n", FileStat{}));
  ASSERT_TRUE(writer->Write(kCtx, "notes/m.md", "new m", FileStat{}));
  EXPECT_EQ(tree_.Read("a.md"), "new a");
  EXPECT_EQ(tree_.Read("notes/n.md"), "new n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tree_.Path("notes"))) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before comparing. Exactly two
  // names also proves that no temporary file stayed behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"m.md", "n.md"}));
  // Takes the folder away between the writes and the flush, so the flush meets a path it can no
  // longer open.
  fs::remove_all(tree_.Path("notes"));
  auto flushed = writer->FlushFolders(kCtx);
  EXPECT_TRUE(flushed) << flushed.error().Message();
  // A second flush straight after the first must succeed as well.
  EXPECT_TRUE(writer->FlushFolders(kCtx));
}

// Shows which remembered stats let a write replace a.md. A wholly zero stat switches the check
// off; any other stat must carry the hash of the present content.
TEST_F(WriterTest, StaleChecks) {
  struct Case {
    std::string name;
    FileStat expected;
    bool ok;
  };
  // Path and size are right (3 bytes for "old"), and still the write is refused: without a hash
  // there is nothing to prove that the content is the same.
  FileStat no_hash;
  no_hash.Path = "a.md";
  no_hash.Size = 3;
  FileStat other_time = StatWithHash("old");
  other_time.ModTime = base::Time::FromUnixMillis(5);  // only the hash is compared
  const Case cases[] = {
      {"zero stat overwrites without a check", FileStat{}, true},
      {"the hash read last", StatWithHash("old"), true},
      {"another time, same content", other_time, true},
      {"a stat without a hash", no_hash, false},
      {"content changed since", StatWithHash("older"), false},
  };
  for (const Case& c : cases) {
    // A new tree per case, because an accepted write leaves "new" behind and the next case's hash
    // of "old" would no longer match.
    TempTree tree({File("a.md", "old")});
    // 0600 differs from the 0644 a new file gets under the usual umask, so a replacement that
    // forgot to carry the mode over would show.
    ASSERT_EQ(::chmod(tree.Path("a.md").c_str(), 0600), 0);
    auto writer = OpenForWriting(tree.Path().string(), {});
    ASSERT_TRUE(writer);
    auto written = (*writer)->Write(kCtx, "a.md", "new", c.expected);
    if (c.ok) {
      ASSERT_TRUE(written) << c.name << ": " << written.error().Message();
      EXPECT_EQ(tree.Read("a.md"), "new") << c.name;
      EXPECT_EQ(ModeOf(tree.Path("a.md")), 0600u) << c.name << ": the file keeps its mode";
    } else {
      ASSERT_FALSE(written) << c.name;
      // The text is what a user sees and the error kind is what callers branch on, so both are
      // pinned.
      EXPECT_EQ(written.error().Message(), "write a.md: the note changed since it was read") << c.name;
      EXPECT_TRUE(base::Is(written.error(), vault::ErrChanged()));
      EXPECT_EQ(tree.Read("a.md"), "old") << c.name << ": the file is untouched";
    }
  }
}

TEST_F(WriterTest, WhatIsNotARegularFileIsNeitherReadNorReplaced) {
  // Opening a pipe for reading normally blocks until someone writes to it, so a writer that opened
  // it without care would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo(tree_.Path("pipe.md").c_str(), 0644), 0);
  // The pipe is tested in every run. The device joins the list only when mknod succeeds, which
  // usually takes special privileges.
  std::vector<std::string> names = {"pipe.md"};
  // A device that never ends: hashing it would hold the vault's lock for ever.
  if (::mknod(tree_.Path("zero.md").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0) names.push_back("zero.md");
  auto writer = Writer();
  for (const std::string& name : names) {
    // Both ways into a write are tried: the zero stat, which skips the stale check and could go
    // straight to replacing, and a stat with a hash, which would first have to read the file.
    for (const FileStat& expected : {FileStat{}, StatWithHash("old")}) {
      auto written = writer->Write(kCtx, name, "new", expected);
      ASSERT_FALSE(written) << name;
      EXPECT_EQ(written.error().Message(), name + ": not a note this vault holds");
      // lstat looks at the entry itself. Had the write put a new file under the name, the type
      // would now be a regular file.
      struct stat st {};
      ASSERT_EQ(::lstat(tree_.Path(name).c_str(), &st), 0);
      EXPECT_FALSE(S_ISREG(st.st_mode)) << name << " was replaced";
    }
  }
}

TEST_F(WriterTest, TheStaleCheckReadsNoMoreThanANote) {
  // With a limit of 10 bytes, the ten digits just fit and are accepted. Adding "A" makes 11 bytes,
  // one too many.
  const std::string ten = "0123456789";
  for (const auto& [content, ok] : {std::pair{ten, true}, std::pair{ten + "A", false}}) {
    TempTree tree({File("a.md", content)});
    auto writer = OpenForWriting(tree.Path().string(), Options{.MaxNoteBytes = 10});
    ASSERT_TRUE(writer);
    // The hash passed is right for the full content in both cases, so only the size limit can
    // cause the refusal. A note grown past the limit counts as changed.
    auto written = (*writer)->Write(kCtx, "a.md", "new", StatWithHash(content));
    EXPECT_EQ(written.has_value(), ok) << content;
    if (!ok) {
      EXPECT_TRUE(base::Is(written.error(), vault::ErrChanged())) << written.error().Message();
    }
  }
}

// The same call with a zero stat would create the note. A stat with a hash says that a note was
// read, so its absence is a change and the file must not come back.
TEST_F(WriterTest, AWriteToANoteDeletedSinceItWasReadIsRefused) {
  fs::remove(tree_.Path("a.md"));
  auto written = Writer()->Write(kCtx, "a.md", "new", StatWithHash("old"));
  ASSERT_FALSE(written);
  EXPECT_TRUE(base::Is(written.error(), vault::ErrChanged()));
  EXPECT_FALSE(fs::exists(tree_.Path("a.md")));
}

// Pins which rule answers for a given path, by its exact message. For to-text.md the message names
// c.txt, since the rule is applied to where the link leads. The application's own folder at the
// top of the vault has a message of its own, while the same name deeper down is just not a note.
TEST_F(WriterTest, RefusedTargets) {
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"x.md", "write x.md: it is a directory"},
      {"a.txt", "a.txt: not a note this vault holds"},
      {".hidden.md", ".hidden.md: not a note this vault holds"},
      {".trash/a.md", ".trash/a.md: not a note this vault holds"},
      {"notes/.quorl/a.md", "notes/.quorl/a.md: not a note this vault holds"},
      {"to-text.md", "c.txt: not a note this vault holds"},
      {".quorl/a.md", ".quorl/a.md belongs to the application, not to the vault"},
      {"../a.md", "../a.md: the path is outside the vault"},
  };
  // One writer serves all cases because none of them may change the tree.
  auto writer = Writer();
  for (const Case& c : cases) {
    auto written = writer->Write(kCtx, c.path, "x", FileStat{});
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(written.error().Message(), c.want);
  }
  // The link to-text.md leads here, so this file would have been overwritten had only the link's
  // name been checked.
  EXPECT_EQ(tree_.Read("c.txt"), "text");
}

// Putting the new file under the given name would turn alias.md into a regular file and leave
// notes/n.md with its old text. Both halves are checked.
TEST_F(WriterTest, AWriteThroughALinkReachesItsTarget) {
  auto written = Writer()->Write(kCtx, "alias.md", "through", FileStat{});
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(tree_.Read("notes/n.md"), "through");
  EXPECT_TRUE(fs::is_symlink(tree_.Path("alias.md")));
}

// The counter belongs to the vault's entry in the shared locks, not to a writer. Two writers
// therefore count on together: 1 from the first, 2 from the second, 3 from the first again.
TEST_F(WriterTest, WritersOfOneFactoryShareTheCounter) {
  const VaultWriters writers({}, locks_);
  EXPECT_EQ(writers.GetVersion(TheVault()), 0u);
  auto first = writers.Open(TheVault());
  auto second = writers.Open(TheVault());
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)->Write(kCtx, "a.md", "1", FileStat{})->Version, 1u);
  auto two = (*second)->Write(kCtx, "a.md", "2", FileStat{});
  EXPECT_EQ(two->Version, 2u);
  // The version is reported twice, in the result and inside its stat, and the two must agree.
  EXPECT_EQ(two->Stat.Version, 2u);
  ASSERT_TRUE((*first)->Write(kCtx, "b.md", "3", FileStat{}));
  // With both writers gone the count is still 3, so a later writer carries on from there.
  first->reset();
  second->reset();
  EXPECT_EQ(writers.GetVersion(TheVault()), 3u);
  // A failed write does not count.
  EXPECT_FALSE(writers.Open(TheVault()).value()->Write(kCtx, "x.md", "4", FileStat{}));
  // The write just tried went to x.md, which is a folder in this tree.
  EXPECT_EQ(writers.GetVersion(TheVault()), 3u);
  // A factory without locks has nowhere to count and answers 0.
  EXPECT_EQ(VaultWriters({}, nullptr).GetVersion(TheVault()), 0u);
}

TEST_F(WriterTest, TheVaultLockWaitsForItsHolderOrTheContext) {
  const VaultWriters writers({}, locks_);
  // The lock does not let the same caller in twice: the next request, from this very thread, has
  // to wait.
  auto held = writers.Lock(kCtx, TheVault());
  ASSERT_TRUE(held);
  // Nobody releases the lock during these 30 ms, so the wait can end only through the deadline.
  auto [ctx, cancel] = base::WithTimeout(kCtx, std::chrono::milliseconds(30));
  auto waited = writers.Lock(ctx, TheVault());
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), base::ErrDeadlineExceeded());

  // The hold moves into the thread, which becomes its owner and releases it after 20 ms. The
  // lambda is mutable because Release changes the captured hold.
  std::thread releaser([release = std::move(*held)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.Release();
  });
  // This context never ends, so the call returns only once the thread has released. A lost wake-up
  // would hang here.
  auto next = writers.Lock(kCtx, TheVault());
  releaser.join();
  ASSERT_TRUE(next);
  next->Release();

  // Without locks the request fails with an error of its own; it does not hand out a hold that
  // protects nothing.
  auto none = VaultWriters({}, nullptr).Lock(kCtx, TheVault());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), ErrNoLocks());
}

// Create never replaces, unlike Write with a zero stat. It also takes only notes, while the
// factory's CreateFile takes other files too but still refuses the trash.
TEST_F(WriterTest, CreateIsExclusive) {
  auto writer = Writer();
  auto again = writer->Create(kCtx, "a.md", "new");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "create a.md: the file already exists");
  EXPECT_TRUE(base::Is(again.error(), vault::ErrExists()));
  EXPECT_EQ(tree_.Read("a.md"), "old");
  ASSERT_TRUE(writer->Create(kCtx, "fresh/c.md", "c"));
  EXPECT_EQ(tree_.Read("fresh/c.md"), "c");
  EXPECT_FALSE(writer->Create(kCtx, "c.pdf", "c"));

  const VaultWriters writers({}, locks_);
  ASSERT_TRUE(writers.CreateFile(kCtx, TheVault(), "a.txt", "t"));
  EXPECT_EQ(tree_.Read("a.txt"), "t");
  auto trash = writers.CreateFile(kCtx, TheVault(), ".trash/a.txt", "t");
  ASSERT_FALSE(trash);
  EXPECT_TRUE(base::Is(trash.error(), vault::ErrNotANote()));
  // A file where a folder must go.
  auto blocked = writers.CreateFile(kCtx, TheVault(), "c.txt/inner.txt", "t");
  // c.txt is a regular file, so no folder of that name can be made for inner.txt. That obstacle is
  // reported as something that already exists.
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(base::Is(blocked.error(), vault::ErrExists())) << blocked.error().Message();
}

TEST_F(WriterTest, CancelledContextChangesNothing) {
  auto [ctx, cancel] = base::WithCancel(kCtx);
  // Cancelled before any call, so the calls must notice it at the start. EmptyTrash carries its
  // error in the Err field of its answer and not in a Result.
  cancel();
  auto writer = Writer();
  EXPECT_EQ(writer->Write(ctx, "a.md", "new", FileStat{}).error(), base::ErrCanceled());
  EXPECT_EQ(writer->Move(ctx, "a.md", "b.md").error(), base::ErrCanceled());
  EXPECT_EQ(writer->EmptyTrash(ctx).Err, base::ErrCanceled());
  EXPECT_EQ(tree_.Read("a.md"), "old");
}

// ---- moves, folders, removal, import -----------------------------------

TEST_F(WriterTest, Moves) {
  auto writer = Writer();
  // A move onto its own name succeeds and does nothing.
  ASSERT_TRUE(writer->Move(kCtx, "a.md", "a.md"));
  EXPECT_EQ(tree_.Read("a.md"), "old");

  // No notes/sub exists, yet a folder cannot move below itself, and the refusal has the same
  // wording as for a taken name. CheckMoveTarget accepts this pair, so its consent does not
  // promise that Move will succeed.
  auto into_itself = writer->Move(kCtx, "notes", "notes/sub");
  ASSERT_FALSE(into_itself);
  EXPECT_EQ(into_itself.error().Message(), "move notes to notes/sub: the file already exists");
  EXPECT_TRUE(writer->CheckMoveTarget(kCtx, "notes", "notes/sub"));

  auto onto = writer->Move(kCtx, "a.md", "c.txt");
  ASSERT_FALSE(onto);
  EXPECT_EQ(onto.error().Message(), "move a.md to c.txt: the file already exists");
  // For a name that is really taken, the check and the move agree.
  EXPECT_FALSE(writer->CheckMoveTarget(kCtx, "a.md", "c.txt"));
  EXPECT_EQ(tree_.Read("a.md"), "old");
  EXPECT_EQ(tree_.Read("c.txt"), "text");

  // Backslashes in the target count as separators: the note lands in new/deep/a.md, and the
  // missing folders are made on the way.
  ASSERT_TRUE(writer->Move(kCtx, "a.md", "new\\deep\\a.md"));
  EXPECT_EQ(tree_.Read("new/deep/a.md"), "old");
  // The trash is open to moves although Write and CreateFile refuse it; other hidden folders stay
  // closed to moves as well.
  ASSERT_TRUE(writer->Move(kCtx, "new/deep/a.md", ".trash/a.md"));
  EXPECT_EQ(tree_.Read(".trash/a.md"), "old");

  auto hidden = writer->Move(kCtx, "c.txt", ".hidden/c.txt");
  ASSERT_FALSE(hidden);
  EXPECT_TRUE(base::Is(hidden.error(), vault::ErrNotANote()));
  auto service = writer->Move(kCtx, "c.txt", ".quorl/x");
  ASSERT_FALSE(service);
  EXPECT_EQ(service.error().Message(), ".quorl/x belongs to the application, not to the vault");

  // A link is moved as itself.
  ASSERT_TRUE(writer->Move(kCtx, "alias.md", "notes/alias.md"));
  // is_symlink looks at the link itself, so this holds whether or not its target can still be
  // found from the new folder.
  EXPECT_TRUE(fs::is_symlink(tree_.Path("notes/alias.md")));
}

// On a file system that tells case apart, a move beside an entry whose name
// differs only in case is refused as a file system that ignores case would;
// a change of case of the entry's own name is not.
TEST_F(WriterTest, ACaseVariantOfAnotherNameIsTaken) {
  fs::create_directories(tree_.Path("sub"));
  // Writes the first letter of the path into each file: "X", "Y" and, for the one below sub, "s".
  // The letters show later that no file took another's place.
  for (const char* name : {"X.md", "Y.md", "sub/Straße.md"}) std::ofstream(tree_.Path(name)) << name[0];
  auto writer = Writer();
  // The pairs cover a changed stem, a changed ending, a folder against a file, and full case
  // folding: ß folds to ss, so Straße and STRASSE are one name, which plain lowercasing would
  // miss.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"X.md", "y.md"}, {"X.md", "Y.MD"}, {"notes", "c.TXT"}, {"X.md", "sub/STRASSE.md"}}) {
    SCOPED_TRACE(from + " -> " + to);
    auto moved = writer->Move(kCtx, from, to);
    ASSERT_FALSE(moved);
    EXPECT_TRUE(base::Is(moved.error(), vault::ErrExists())) << moved.error().Message();
    EXPECT_FALSE(writer->CheckMoveTarget(kCtx, from, to));
  }
  EXPECT_EQ(tree_.Read("X.md"), "X");
  EXPECT_EQ(tree_.Read("Y.md"), "Y");
  EXPECT_TRUE(fs::is_directory(tree_.Path("notes")));

  // The only entry that matches A.md is a.md itself, the one being moved, so nothing stands in the
  // way. The folder notes is renamed to Notes in the same manner.
  EXPECT_TRUE(writer->CheckMoveTarget(kCtx, "a.md", "A.md"));
  ASSERT_TRUE(writer->Move(kCtx, "a.md", "A.md"));
  EXPECT_EQ(tree_.Read("A.md"), "old");
  ASSERT_TRUE(writer->Move(kCtx, "notes", "Notes"));
  EXPECT_EQ(tree_.Read("Notes/n.md"), "n");
  // Another folder's entry of that name is no obstacle.
  ASSERT_TRUE(writer->Move(kCtx, "X.md", "sub/y.md"));
}

TEST_F(WriterTest, RepairRecords) {
  VaultWriters writers({}, locks_);
  const Vault v = TheVault();
  // A vault where no repair was ever begun gives an empty list, not an error.
  auto none = writers.ListRepairs(kCtx, v);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());

  // The quotes, the non-ASCII path and the move with an empty list are there to test that a record
  // reads back exactly as it was written.
  const std::vector<port::vault::PendingMove> first{
      {"a.md", "b \"c\".md", {{"x/n.md", {"name", "a"}}, {"é.md", {"note", "01HV"}}}}, {"d.md", "e.md", {}}};
  const std::vector<port::vault::PendingMove> second{{"f.md", "g.md", {{"h.md", {"name", "f"}}}}};
  auto one = writers.BeginRepair(kCtx, v, first);
  ASSERT_TRUE(one) << one.error().Message();
  auto two = writers.BeginRepair(kCtx, v, second);
  ASSERT_TRUE(two) << two.error().Message();
  EXPECT_NE(*one, *two);
  // What is not a whole record is passed over: a half-written temporary
  // file, a file that is no record, another kind of file.
  std::ofstream(tree_.Path(".quorl/repairs/." + *one + ".123")) << "{";
  std::ofstream(tree_.Path(".quorl/repairs/0-broken.json")) << "{\"moves\": 3}";
  std::ofstream(tree_.Path(".quorl/repairs/notes.txt")) << "x";

  auto listed = writers.ListRepairs(kCtx, v);
  ASSERT_TRUE(listed) << listed.error().Message();
  // The records folder now holds five files, of which only the two whole records may be listed.
  ASSERT_EQ(listed->size(), 2u);
  // Records come back in the order they were begun.
  EXPECT_EQ((*listed)[0].Name, *one);
  EXPECT_EQ((*listed)[0].Moves, first);
  EXPECT_EQ((*listed)[1].Moves, second);

  ASSERT_TRUE(writers.EndRepair(kCtx, v, *one));
  EXPECT_TRUE(writers.EndRepair(kCtx, v, *one));  // already gone
  // A record's name must not work as a path. From .quorl/repairs this one would lead to the
  // vault's own a.md, which the next line finds untouched.
  EXPECT_FALSE(writers.EndRepair(kCtx, v, "../../a.md"));
  EXPECT_EQ(tree_.Read("a.md"), "old");
  listed = writers.ListRepairs(kCtx, v);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].Name, *two);
}

TEST_F(WriterTest, FoldersAndRemoval) {
  auto writer = Writer();
  // Making a folder that is already there succeeds; only a file in the way, at the end of the path
  // or in its middle, is an error.
  EXPECT_TRUE(writer->MakeFolder(kCtx, "notes"));
  ASSERT_TRUE(writer->MakeFolder(kCtx, "p/q/r"));
  EXPECT_TRUE(fs::is_directory(tree_.Path("p/q/r")));
  auto on_file = writer->MakeFolder(kCtx, "c.txt");
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error().Message(), "make c.txt: the file already exists");
  auto below_file = writer->MakeFolder(kCtx, "c.txt/sub");
  ASSERT_FALSE(below_file);
  EXPECT_TRUE(base::Is(below_file.error(), vault::ErrExists()));

  // Removing what is not there counts as done.
  EXPECT_TRUE(writer->Remove(kCtx, "missing.md"));
  // Remove does not empty a folder: one that still holds something is refused whole.
  auto full = writer->Remove(kCtx, "notes");
  ASSERT_FALSE(full);
  EXPECT_TRUE(fs::exists(tree_.Path("notes/n.md")));
  ASSERT_TRUE(writer->Remove(kCtx, "alias.md"));
  // fs::exists on the plain path would follow the link; symlink_status asks about the link itself.
  // The note it led to must survive.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_.Path("alias.md"))));
  EXPECT_EQ(tree_.Read("notes/n.md"), "n");
  ASSERT_TRUE(writer->Remove(kCtx, "p/q/r"));
  EXPECT_FALSE(fs::exists(tree_.Path("p/q/r")));
}

TEST_F(WriterTest, ImportWritesOnlyNewFiles) {
  ::umask(022);
  auto writer = Writer();
  base::StringReader content("imported");
  ASSERT_TRUE(writer->Import(kCtx, "in/file.pdf", content));
  EXPECT_EQ(tree_.Read("in/file.pdf"), "imported");
  EXPECT_EQ(ModeOf(tree_.Path("in/file.pdf")), 0644u);

  // Following this link finds nothing, so a check with fs::exists would call the name free. The
  // import must treat the link as taking the name.
  fs::create_symlink("nowhere", tree_.Path("dangling.pdf"));
  base::StringReader again("x");
  auto over_link = writer->Import(kCtx, "dangling.pdf", again);
  ASSERT_FALSE(over_link);
  EXPECT_EQ(over_link.error().Message(), "bring dangling.pdf: the file already exists");
  // A new reader per attempt, so no import depends on how much an earlier one consumed.
  base::StringReader third("x");
  EXPECT_TRUE(base::Is(writer->Import(kCtx, "c.txt", third).error(), vault::ErrExists()));
  EXPECT_EQ(tree_.Read("c.txt"), "text");
}

// Every entry below the vault's folder, links not followed.
std::vector<std::string> Entries(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // lexically_relative works on the text alone and resolves no links, so a link is listed under
    // its own name.
    out.push_back(entry.path().lexically_relative(root).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A change that fails after it made folders for itself, for a name or a
// whole path longer than the file system takes, takes them away again;
// folders that were there stay.
TEST_F(WriterTest, AFailedChangeLeavesNoFoldersItMade) {
  // 303 bytes for one name; common Linux file systems stop at 255.
  const std::string long_name = std::string(300, 'n') + ".md";
  std::string long_path;  // every name short, the whole path over the system's limit
  // 21 folders of 201 bytes, slash included, make 4221, and x.md brings the path to 4225, above
  // Linux's limit of 4096 for a single call.
  for (int i = 0; i < 21; ++i) long_path += std::string(200, 'd') + "/";
  long_path += "x.md";
  // Taken before the writer opens, so anything that opening itself left in the vault would also
  // show as a difference.
  const std::vector<std::string> before = Entries(tree_.Path());
  auto writer = Writer();
  const VaultWriters writers({}, locks_);
  // The operations return different result types; ErrorOf brings them all down to a plain error,
  // so one loop can check them.
  const struct {
    std::string name;
    std::function<base::Error()> change;
  } cases[] = {
      {"write, a name too long",
       [&] { return base::ErrorOf(writer->Write(kCtx, "fresh/deep/" + long_name, "x", FileStat{})); }},
      {"write, a path too long", [&] { return base::ErrorOf(writer->Write(kCtx, long_path, "x", FileStat{})); }},
      {"write below a folder that is there",
       [&] { return base::ErrorOf(writer->Write(kCtx, "notes/new/" + long_name, "x", FileStat{})); }},
      {"create", [&] { return base::ErrorOf(writer->Create(kCtx, "fresh/" + long_name, "x")); }},
      {"create, a path too long", [&] { return base::ErrorOf(writer->Create(kCtx, long_path, "x")); }},
      {"create any file",
       [&] { return base::ErrorOf(writers.CreateFile(kCtx, TheVault(), "fresh/" + long_name + ".txt", "x")); }},
      {"move", [&] { return base::ErrorOf(writer->Move(kCtx, "a.md", "fresh/" + long_name)); }},
      {"make a folder", [&] { return base::ErrorOf(writer->MakeFolder(kCtx, long_path)); }},
      {"import",
       [&] {
         base::StringReader content("x");
         return base::ErrorOf(writer->Import(kCtx, "fresh/" + long_name + ".pdf", content));
       }},
  };
  for (const auto& c : cases) {
    const base::Error err = c.change();
    ASSERT_TRUE(err) << c.name;
    // The cause has to remain readable through the wrapping, or callers could not tell a name too
    // long from other failures. The message is cut to 200 bytes because it may contain the whole
    // long path.
    EXPECT_EQ(platform::ErrnoOf(err), ENAMETOOLONG) << c.name << ": " << err.Message().substr(0, 200);
    EXPECT_EQ(Entries(tree_.Path()), before) << c.name;
  }
  EXPECT_EQ(tree_.Read("a.md"), "old");
  // What succeeds keeps its folders.
  ASSERT_TRUE(writer->Write(kCtx, "fresh/deep/b.md", "b", FileStat{}));
  EXPECT_EQ(tree_.Read("fresh/deep/b.md"), "b");
}

// ---- the trash ---------------------------------------------------------

TEST(EmptyTrashTest, DeletesTheContentAndKeepsTheFolder) {
  TempTree tree({File(".trash/a/b.md", "b"), File(".trash/c.md", "c"), Symlink(".trash/link", "../keep.md"),
                 File("keep.md", "k")});
  auto writer = OpenForWriting(tree.Path().string(), {});
  ASSERT_TRUE(writer);
  // The answer has two parts: Value names what could not be deleted, and Err tells of a failure of
  // the whole operation.
  const port::vaultport::Emptied emptied = (*writer)->EmptyTrash(kCtx);
  EXPECT_FALSE(emptied.Err) << emptied.Err.Message();
  EXPECT_TRUE(emptied.Value.empty());
  EXPECT_TRUE(fs::is_directory(tree.Path(".trash")));
  EXPECT_TRUE(fs::is_empty(tree.Path(".trash")));
  // The link in the trash pointed here; only the link may go.
  EXPECT_EQ(tree.Read("keep.md"), "k");
}

TEST(EmptyTrashTest, WithoutATrashNothingHappens) {
  TempTree tree({File("a.md", "a")});
  auto emptied = OpenForWriting(tree.Path().string(), {}).value()->EmptyTrash(kCtx);
  EXPECT_FALSE(emptied.Err);
  EXPECT_TRUE(emptied.Value.empty());
}

// Following the link would delete files that were never thrown away. The link goes, its target
// stays whole, and no new trash folder takes its place.
TEST(EmptyTrashTest, ATrashThatIsALinkLosesOnlyTheLink) {
  TempTree tree({File("elsewhere/precious.md", "p")});
  fs::create_directory_symlink(tree.Path("elsewhere"), tree.Path(".trash"));
  auto emptied = OpenForWriting(tree.Path().string(), {}).value()->EmptyTrash(kCtx);
  EXPECT_FALSE(emptied.Err);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.Path(".trash"))));
  EXPECT_EQ(tree.Read("elsewhere/precious.md"), "p");
}

TEST(EmptyTrashTest, ATrashThatIsAFileIsAnError) {
  TempTree tree({File(".trash", "not a folder")});
  auto emptied = OpenForWriting(tree.Path().string(), {}).value()->EmptyTrash(kCtx);
  EXPECT_TRUE(emptied.Err);
  EXPECT_EQ(tree.Read(".trash"), "not a folder");
}

TEST(EmptyTrashTest, WhatCannotBeDeletedIsKeptAndNamed) {
  // other.md sits beside the locked file and c.md above it, to show that one failure does not stop
  // the rest from being deleted.
  TempTree tree({File(".trash/sub/locked.md", "l"), File(".trash/sub/other.md", "o"), File(".trash/c.md", "c")});
  // An immutable file cannot be deleted even by the superuser.
  if (std::system(("chattr +i '" + tree.Path(".trash/sub/locked.md").string() + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this file system cannot mark a file immutable";
  }
  auto emptied = OpenForWriting(tree.Path().string(), {}).value()->EmptyTrash(kCtx);
  // Must run before the tree is destroyed, since the immutable file would also resist the cleanup.
  std::system(("chattr -i '" + tree.Path(".trash/sub/locked.md").string() + "'").c_str());
  EXPECT_FALSE(emptied.Err);
  // The folder sub has to stay too, as it still holds the file, but only the file itself is named.
  EXPECT_EQ(emptied.Value, std::vector<std::string>{".trash/sub/locked.md"});
  EXPECT_TRUE(fs::exists(tree.Path(".trash/sub/locked.md")));
  EXPECT_FALSE(fs::exists(tree.Path(".trash/sub/other.md")));
  EXPECT_FALSE(fs::exists(tree.Path(".trash/c.md")));
}

// ---- containment ---------------------------------------------------------

class WriterContainmentTest : public ::testing::Test {
 protected:
  // The link named out needs the path of the other tree, so it is made in the body, once both
  // trees exist. The writer opens last, on the finished vault.
  WriterContainmentTest()
      : outside_({File("x.md", "outside"), File("x.txt", "outside")}),
        tree_({File("a.md", "a"), File("notes/n.md", "n"), Symlink("in", "notes")}) {
    fs::create_directory_symlink(outside_.Path(), tree_.Path("out"));
    writer_ = OpenForWriting(tree_.Path().string(), {}).value();
  }

  // For operations whose result carries no value. Write returns one, so the tests check its error
  // directly. A failed ASSERT leaves only this helper, and the calling test goes on.
  void ExpectOutside(const base::Result<void>& result, std::string_view what) {
    ASSERT_FALSE(result) << what;
    EXPECT_TRUE(base::Is(result.error(), vault::ErrOutside())) << what << ": " << result.error().Message();
  }

  TempTree outside_;
  TempTree tree_;
  std::shared_ptr<VaultWriter> writer_;
};

TEST_F(WriterContainmentTest, NothingIsWrittenIntoAVaultFolderSwappedAfterOpening) {
  // The vault folder is moved away and another folder takes its name.
  const fs::path before = tree_.Path().string() + "-before";
  // The writer was opened on the folder that now has another name; the path it was opened with
  // leads to a different folder.
  fs::rename(tree_.Path(), before);
  fs::create_directory(tree_.Path());
  { std::ofstream(tree_.Path("a.md")) << "other"; }
  // The results are only collected here and judged after the folders are back in place. A failing
  // ASSERT before that would end the test with the real vault still under its other name, where
  // the cleanup would not look.
  auto written = writer_->Write(kCtx, "a.md", "stolen", FileStat{});
  auto created = writer_->Create(kCtx, "new.md", "x");
  auto removed = writer_->Remove(kCtx, "a.md");
  EXPECT_EQ(tree_.Read("a.md"), "other");
  EXPECT_FALSE(fs::exists(tree_.Path("new.md")));
  fs::remove_all(tree_.Path());
  fs::rename(before, tree_.Path());
  ASSERT_FALSE(written);
  EXPECT_TRUE(base::Is(written.error(), vault::ErrOutside())) << written.error().Message();
  ExpectOutside(created, "create");
  EXPECT_FALSE(removed);
}

TEST_F(WriterContainmentTest, NothingIsWrittenThroughALinkThatLeadsOut) {
  // x.md exists outside and new.md does not. Both are tried, since replacing a file and creating
  // one could take different ways through the writer.
  auto written = writer_->Write(kCtx, "out/x.md", "stolen", FileStat{});
  ASSERT_FALSE(written);
  EXPECT_TRUE(base::Is(written.error(), vault::ErrOutside())) << written.error().Message();
  auto written_new = writer_->Write(kCtx, "out/new.md", "x", FileStat{});
  ASSERT_FALSE(written_new);
  EXPECT_TRUE(base::Is(written_new.error(), vault::ErrOutside())) << written_new.error().Message();
  ExpectOutside(writer_->Create(kCtx, "out/new.md", "x"), "create");
  ExpectOutside(VaultWriters({}, nullptr).CreateFile(kCtx, Vault{.ID = {}, .Name = "v", .Path = tree_.Path().string()},
                                                     "out/new.txt", "x"),
                "create file");
  ExpectOutside(writer_->Move(kCtx, "a.md", "out/a.md"), "move in");
  // The source is checked as well as the target, so nothing can be pulled into the vault through
  // the link either.
  ExpectOutside(writer_->Move(kCtx, "out/x.md", "stolen.md"), "move out");
  ExpectOutside(writer_->MakeFolder(kCtx, "out/folder"), "make folder");
  ExpectOutside(writer_->Remove(kCtx, "out/x.md"), "remove");
  base::StringReader content("x");
  ExpectOutside(writer_->Import(kCtx, "out/imported.pdf", content), "import");
  EXPECT_EQ(outside_.Read("x.md"), "outside");
  EXPECT_EQ(outside_.Read("x.txt"), "outside");
  // Still just x.md and x.txt: no new note, no folder and no forgotten temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside_.Path()), fs::directory_iterator()), 2);
  EXPECT_EQ(tree_.Read("a.md"), "a");
}

// The counterpart to the refusals: a link is judged by where it leads, and one that stays inside
// the vault works for writing, creating and moving.
TEST_F(WriterContainmentTest, WritesThroughALinkInsideReachTheTarget) {
  ASSERT_TRUE(writer_->Write(kCtx, "in/n.md", "changed", FileStat{}));
  EXPECT_EQ(tree_.Read("notes/n.md"), "changed");
  ASSERT_TRUE(writer_->Create(kCtx, "in/new.md", "new"));
  EXPECT_EQ(tree_.Read("notes/new.md"), "new");
  ASSERT_TRUE(writer_->Move(kCtx, "a.md", "in/a.md"));
  EXPECT_EQ(tree_.Read("notes/a.md"), "a");
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultwriter
