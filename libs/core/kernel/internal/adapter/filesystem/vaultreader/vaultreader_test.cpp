/*
 * Checks the vault reader and the identity class against real files: a test builds a temporary
 * tree, opens a reader on it, and compares contents, kinds, sizes and often exact error messages.
 * Walk and Names flatten results into strings, so one comparison covers both the entries and their
 * order. Several tests change the tree after the reader is opened, because what the reader does
 * when its folder vanishes, is swapped or holds a changing file is part of the contract. Read
 * serves as the reference for OpenWhole and ReadMany, which must give the same bytes or the same
 * refusal. The fixtures need a POSIX, case-sensitive file system, since they use pipes, permission
 * bits and names that differ by case alone.
 */
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "base/testing/temp_tree.h"
#include "core/kernel/domain/vault/errors.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultreader {
namespace {

namespace fs = std::filesystem;
namespace vault = domain::vault;
using base::testing::File;
using base::testing::Folder;
using base::testing::Symlink;
using base::testing::TempTree;

// A context that is never cancelled, shared by the tests; the cancellation test derives its own
// from it.
const base::Context kCtx = base::Context::Background();

// Uses EXPECT rather than ASSERT because the fatal macros need a function that returns void. A
// failed open is therefore recorded here and gives null, which the caller dereferences unchecked.
// The streamed error is evaluated only when the expectation fails, so a good result is never asked
// for its error.
std::shared_ptr<VaultReader> MustOpen(const fs::path& folder, Options opts = {}) {
  auto reader = Open(folder.string(), std::move(opts));
  EXPECT_TRUE(reader) << reader.error().Message();
  return reader ? *reader : nullptr;
}

// Gives one "path:kind:size" string per visited file, in visit order, so comparing the vector also
// pins the order of the walk. A walk that fails is reported here and still returns what was seen
// before the failure.
std::vector<std::string> Walk(const VaultReader& reader) {
  std::vector<std::string> out;
  auto walked = reader.WalkFiles(kCtx, [&](const port::vaultport::FileStat& st) -> base::Result<void> {
    out.push_back(st.Path + ":" + st.Kind.str() + ":" + std::to_string(st.Size));
    return base::Ok();
  });
  EXPECT_TRUE(walked) << walked.error().Message();
  return out;
}

std::vector<std::string> Names(const std::vector<port::vaultport::Entry>& entries) {
  std::vector<std::string> out;
  // A folder gets a trailing slash and a kind is appended only when there is one, so a link to a
  // folder shows as a bare path: "notes/linked", against "notes/sub/" for a real folder.
  for (const auto& e : entries) out.push_back(e.Path + (e.IsFolder ? "/" : "") + (e.Kind.empty() ? "" : ":" + e.Kind.str()));
  return out;
}

TEST(VaultReaderTest, RootIsTheLinksTarget) {
  TempTree tree({Folder("vault")});
  fs::create_directory_symlink(tree.Path("vault"), tree.Path("link"));
  auto reader = MustOpen(tree.Path("link"));
  // The expected path is made canonical too, as the temporary folder may itself be reached through
  // a link.
  EXPECT_EQ(reader->Root(), fs::canonical(tree.Path("vault")).string());
}

TEST(VaultReaderTest, OpenFailures) {
  TempTree tree({File("file.md", "x")});
  auto missing = Open(tree.Path("none").string(), {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), platform::ErrNotExist()));
  auto file = Open(tree.Path("file.md").string(), {});
  ASSERT_FALSE(file);
  // The message carries the resolved path, not the one passed to Open, so the expectation has to
  // resolve it as well.
  EXPECT_EQ(file.error().Message(), fs::canonical(tree.Path("file.md")).string() + " is not a directory");
}

TEST(VaultReaderTest, ListsFoldersFirstThenByLoweredName) {
  // "note" and "Note" must be two files here, and names with a colon or a backslash must be
  // creatable. The dot file, the service folder, the device name "con.md" and those two unportable
  // names should all be missing from the listing.
  TempTree tree({File("b.md", "b"), File("A.md", "a"), File(".hidden.md", "h"), Folder("Notes"),
                 File(".quorl/config.json", "{}"), File("note", "1"), File("Note", "2"), File("data.bin", "d"),
                 File("con.md", "device"), File("a:b.md", "colon"), File("back\\slash.md", "b")});
  auto reader = MustOpen(tree.Path());
  auto listed = reader->List(kCtx, "");
  ASSERT_TRUE(listed) << listed.error().Message();
  // Lowered, the files sort as a.md, b.md, data.bin, note, note. The tie between the last two
  // falls to the upper-case spelling, which keeps the order the same from one listing to the next.
  EXPECT_EQ(Names(*listed), (std::vector<std::string>{"Notes/", "A.md:note", "b.md:note", "data.bin:file",
                                                      "Note:file", "note:file"}));
}

TEST(VaultReaderTest, ListOfASubFolderAndItsFailures) {
  TempTree tree({File("notes/x.md", "x"), Folder("notes/sub"), File("plain.md", "p")});
  fs::create_directory_symlink(tree.Path("notes/sub"), tree.Path("notes/linked"));
  auto reader = MustOpen(tree.Path());
  // A backslash is taken as a separator and a trailing one is tolerated, while the entries come
  // back with forward slashes.
  auto listed = reader->List(kCtx, "notes\\");
  ASSERT_TRUE(listed) << listed.error().Message();
  // A link to a folder is listed as a plain entry without kind.
  EXPECT_EQ(Names(*listed), (std::vector<std::string>{"notes/sub/", "notes/linked", "notes/x.md:note"}));

  // The root is listed by the empty path alone; "." is refused as outside the vault, although
  // Relative gives "." for the root.
  auto dot = reader->List(kCtx, ".");
  ASSERT_FALSE(dot);
  EXPECT_EQ(dot.error().Message(), ".: the path is outside the vault");
  auto file = reader->List(kCtx, "plain.md");
  ASSERT_FALSE(file);
  // Listing a file reports that it does not exist, rather than that it is not a folder.
  EXPECT_EQ(file.error().Message(), "list plain.md: file does not exist");
  EXPECT_TRUE(base::Is(file.error(), platform::ErrNotExist()));
}

TEST(VaultReaderTest, WalksFilesInByteOrderSkippingIgnoredAndUnportableNames) {
  TempTree tree({
      File("b.md", "bb"), File("A.md", "a"), File("README.MD", "r"), File(".md", "dot"),
      File("notes/z.txt", "zzz"), File("notes/.hidden/a.md", "h"), File(".trash/gone.md", "t"),
      File(".quorl/config.json", R"({"v":1,"id":"01HZX0000000000000000000AA","ignore":["build/","*.log"]})"),
      File("build/out.md", "o"), File("x.log", "l"), File("aux.md", "device"), File("a:b.md", "colon"),
      File("dir\\x.md", "bs"), Folder("empty"),
  });
  // The walk must not enter this link, or notes/z.txt would be visited a second time under
  // notes-link.
  fs::create_directory_symlink(tree.Path("notes"), tree.Path("notes-link"));
  auto reader = MustOpen(tree.Path());
  // Byte order puts upper case first: 'A', 'R', 'b', 'n'. List compares lowered names instead, so
  // the two orders differ. README.MD is a note because the ending is matched without regard to
  // case, while a file named just ".md" is hidden by its leading dot. The empty folder causes no
  // visit.
  EXPECT_EQ(Walk(*reader), (std::vector<std::string>{"A.md:note:1", "README.MD:note:1", "b.md:note:2",
                                                     "notes/z.txt:file:3"}));
}

TEST(VaultReaderTest, TheOptionsIgnoreListHoldsWhenTheConfigurationIsBroken) {
  TempTree tree({File(".quorl/config.json", "{broken"), File("keep.md", "k"), File("skip.tmp", "s")});
  // Opening succeeds although the configuration cannot be parsed. The broken file supplies no
  // patterns to replace those of the options, so "*.tmp" still hides skip.tmp.
  auto reader = MustOpen(tree.Path(), Options{.Ignore = {"*.tmp"}});
  EXPECT_EQ(Walk(*reader), std::vector<std::string>{"keep.md:note:1"});
}

TEST(VaultReaderTest, WalkEndsWithTheVisitorsErrorAndOnCancellation) {
  TempTree tree({File("a.md", "a"), File("b.md", "b")});
  auto reader = MustOpen(tree.Path());
  const base::Error stop = base::NewError("stop");
  int seen = 0;
  auto walked = reader->WalkFiles(kCtx, [&](const auto&) -> base::Result<void> {
    ++seen;
    return base::Fail(stop);
  });
  ASSERT_FALSE(walked);
  // The visitor's error has to come back as it was given, not wrapped, so that a caller can
  // recognise its own stop signal. With two files in the tree, one visit shows that the walk ended
  // at once.
  EXPECT_EQ(walked.error(), stop);
  EXPECT_EQ(seen, 1);

  auto [ctx, cancel] = base::WithCancel(kCtx);
  // Cancelled before the walk starts, and the visitor returns no error, so the failure can come
  // only from the context.
  cancel();
  auto cancelled = reader->WalkFiles(ctx, [](const auto&) -> base::Result<void> { return base::Ok(); });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), base::ErrCanceled());
}

TEST(VaultReaderTest, AVanishedRootWalksAsAnEmptyVault) {
  TempTree tree({File("v/a.md", "a")});
  auto reader = MustOpen(tree.Path("v"));
  // A root that is gone counts as a vault without files, and Walk expects success here. A root
  // replaced by another folder is an error instead, as the swap test shows.
  fs::remove_all(tree.Path("v"));
  EXPECT_TRUE(Walk(*reader).empty());
}

TEST(VaultReaderTest, AnUnreadableFolderEndsTheWalk) {
  // The superuser reads folders whatever their permission bits say, so the walk would succeed and
  // prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempTree tree({File("locked/a.md", "a")});
  auto reader = MustOpen(tree.Path());
  fs::permissions(tree.Path("locked"), fs::perms::none);
  auto walked = reader->WalkFiles(kCtx, [](const auto&) -> base::Result<void> { return base::Ok(); });
  // Permissions are restored before the assertions, because a failing ASSERT returns at once and
  // would leave behind a folder that cannot be emptied.
  fs::permissions(tree.Path("locked"), fs::perms::owner_all);
  ASSERT_FALSE(walked);
  EXPECT_TRUE(base::Is(walked.error(), platform::ErrPermission()));
}

TEST(VaultReaderTest, StatAndReadOfHiddenMissingAndHeldFiles) {
  TempTree tree({File(".hidden.md", "secret"), File("notes/a.md", "abc")});
  auto reader = MustOpen(tree.Path());

  // StatFile applies the visibility rules and refuses a hidden file, while Read gives its content
  // when asked for it by path. A change that makes the two agree breaks one of these expectations.
  auto hidden = reader->StatFile(kCtx, ".hidden.md");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().Message(), ".hidden.md: not a note this vault holds");
  EXPECT_TRUE(base::Is(hidden.error(), vault::ErrNotANote()));
  EXPECT_EQ(reader->Read(kCtx, ".hidden.md").value(), "secret");

  auto gone = reader->StatFile(kCtx, "gone.md");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::Is(gone.error(), platform::ErrNotExist()));
  // IsNoNote holds for a missing file as well, so a caller need not test for absence separately.
  EXPECT_TRUE(vault::IsNoNote(gone.error()));

  auto stat = reader->StatFile(kCtx, "notes\\a.md");
  ASSERT_TRUE(stat) << stat.error().Message();
  // The path is echoed as the caller wrote it, backslash included, not in the normal form used for
  // the lookup.
  EXPECT_EQ(stat->Path, "notes\\a.md");
  EXPECT_EQ(stat->Kind, "note");
  EXPECT_EQ(stat->Size, 3);
  EXPECT_FALSE(stat->ModTime.IsZero());
  // A stat leaves the hash empty; callers cannot take it from here.
  EXPECT_TRUE(stat->Hash.empty());

  auto quorl = reader->Read(kCtx, ".quorl/config.json");
  ASSERT_FALSE(quorl);
  EXPECT_EQ(quorl.error().Message(), ".quorl/config.json belongs to the application, not to the vault");
}

TEST(VaultReaderTest, NotesAreReadUpToTheCapAndOtherFilesWhole) {
  // Exactly the default note cap: 16 * 1024 * 1024 = 16777216 bytes. The cap is inclusive, so
  // fits.md is read and over.md, one byte longer, is refused.
  const std::string limit(16 * 1024 * 1024, 'x');
  TempTree tree({File("fits.md", limit), File("over.md", limit + "y"), File("video.mp4", limit + "y")});
  auto reader = MustOpen(tree.Path());
  EXPECT_EQ(reader->Read(kCtx, "fits.md")->size(), limit.size());
  auto over = reader->Read(kCtx, "over.md");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "over.md is 16777217 bytes, and 16777216 is the most a note is read at: "
                                    "not a note this vault holds");
  EXPECT_TRUE(base::Is(over.error(), vault::ErrNotANote()));
  // Same size as over.md, so the name alone decides which cap applies.
  EXPECT_EQ(reader->Read(kCtx, "video.mp4")->size(), limit.size() + 1);

  auto small = MustOpen(tree.Path(), Options{.MaxNoteBytes = 10});
  EXPECT_FALSE(small->Read(kCtx, "fits.md"));
}

TEST(VaultReaderTest, OtherFilesAreReadUpToTheirOwnCap) {
  // A sparse file claims far more than memory holds: refused before any
  // buffer is made for it.
  TempTree tree({File("small.bin", "x")});
  {
    std::error_code ec;
    fs::resize_file(tree.Path("small.bin"), 0, ec);
    std::ofstream(tree.Path("huge.bin")).close();
    // 64 << 30 is 68719476736 bytes, far over kMaxFileBytes (268435456). The shift is done in a
    // 64-bit type because the result does not fit an int.
    fs::resize_file(tree.Path("huge.bin"), std::uintmax_t{64} << 30, ec);
    if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();
  }
  auto reader = MustOpen(tree.Path());
  auto huge = reader->Read(kCtx, "huge.bin");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().Message(), "huge.bin is 68719476736 bytes, and 268435456 is the most a file is read at");
  // The file was cut to zero bytes above, and an empty file reads as an empty string, not as an
  // error.
  EXPECT_EQ(reader->Read(kCtx, "small.bin").value(), "");
}

TEST(VaultReaderTest, AVaultFolderSwappedAfterOpeningIsNotRead) {
  TempTree tree({File("v/a.md", "vault"), File("v/sub/b.md", "vault"), File("elsewhere/a.md", "other"),
                 File("elsewhere/sub/b.md", "other")});
  auto reader = MustOpen(tree.Path("v"));
  // Shows that the reader worked before the swap, so the later refusals come from the swap and not
  // from the setup.
  ASSERT_EQ(reader->Read(kCtx, "a.md").value(), "vault");
  fs::rename(tree.Path("v"), tree.Path("v-before"));
  // The path now names a different folder that holds the same relative paths. A reader that
  // trusted the path alone would return "other" instead of failing.
  fs::rename(tree.Path("elsewhere"), tree.Path("v"));
  auto read = reader->Read(kCtx, "a.md");
  ASSERT_FALSE(read) << *read;
  EXPECT_TRUE(base::Is(read.error(), vault::ErrOutside())) << read.error().Message();
  const std::vector<std::string> both = {"a.md", "sub/b.md"};
  // The folder is opened once for the whole batch, yet its refusal must appear in the result of
  // each path.
  for (const auto& each : reader->ReadMany(kCtx, both)) {
    ASSERT_FALSE(each) << *each;
    EXPECT_TRUE(base::Is(each.error(), vault::ErrOutside())) << each.error().Message();
  }
  EXPECT_FALSE(reader->StatFile(kCtx, "sub/b.md"));
  EXPECT_FALSE(reader->List(kCtx, ""));
  EXPECT_FALSE(reader->Open(kCtx, "a.md"));
  auto walked = reader->WalkFiles(kCtx, [](const port::vaultport::FileStat& st) -> base::Result<void> {
    ADD_FAILURE() << "walked " << st.Path;
    return base::Ok();
  });
  EXPECT_FALSE(walked);
}

TEST(VaultReaderTest, APipeIsRefusedWithoutWaitingForAWriter) {
  TempTree tree({Folder("x")});
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here, so
  // a regression shows up as a hang. The name is that of a note, which leaves the file type as the
  // reason for the refusal.
  ASSERT_EQ(::mkfifo(tree.Path("pipe.md").c_str(), 0644), 0);
  auto reader = MustOpen(tree.Path());
  auto read = reader->Read(kCtx, "pipe.md");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(), "pipe.md: not a note this vault holds");
  auto stat = reader->StatFile(kCtx, "pipe.md");
  ASSERT_FALSE(stat);
  EXPECT_TRUE(base::Is(stat.error(), vault::ErrNotANote()));
}

TEST(VaultReaderTest, OpenGivesASeekableStream) {
  TempTree tree({File("a.txt", "0123456789")});
  auto reader = MustOpen(tree.Path());
  auto stream = reader->Open(kCtx, "a.txt");
  ASSERT_TRUE(stream) << stream.error().Message();
  ASSERT_EQ((*stream)->Seek(4, SEEK_SET).value(), 4);
  char buffer[3];
  ASSERT_EQ((*stream)->Read(buffer, 3).value(), 3u);
  // Offset 4 in "0123456789" followed by three bytes gives "456". The buffer has no terminator,
  // hence the explicit length.
  EXPECT_EQ(std::string(buffer, 3), "456");
  EXPECT_TRUE((*stream)->Close());
}

// All of a whole file's reader, in pieces of an odd size.
base::Result<std::string> Drain(base::Reader& reader) {
  std::string out;
  // The size does not divide the test content evenly: the 99000 bytes left in the changing-file
  // test make twelve full pieces and a last one of at most 5676 bytes, so short reads are covered.
  char buffer[7777];
  for (;;) {
    // A read error returns from here and drops the bytes gathered so far, so a caller never
    // mistakes a partial file for a whole one.
    QUORL_ASSIGN_OR_RETURN(size_t n, reader.Read(buffer, sizeof buffer));
    if (n == 0) return out;
    out.append(buffer, n);
  }
}

// OpenWhole is Read opened rather than done: the same bytes, or the same
// refusal, for every kind of path.
TEST(VaultReaderTest, AWholeFileOpenedReadsAsRead) {
  // Matches the MaxNoteBytes set below: fits.md sits on the cap, over.md is one byte past it, and
  // video.mp4 has that same excess but is not held to the note cap.
  const std::string cap(1000, 'x');
  TempTree tree({File("a.md", "abc"), File("empty.md", ""), File(".hidden.md", "secret"), File("fits.md", cap),
                 File("over.md", cap + "y"), File("video.mp4", cap + "y"), File("notes/b.md", "b"),
                 File(".quorl/config.json", "{}"), Folder("folder.md")});
  ASSERT_EQ(::mkfifo(tree.Path("pipe.md").c_str(), 0644), 0);
  TempTree outside({File("secret.md", "outside")});
  fs::create_symlink(outside.Path("secret.md"), tree.Path("leak.md"));
  auto reader = MustOpen(tree.Path(), Options{.MaxNoteBytes = 1000});
  for (const char* path : {"a.md", "empty.md", ".hidden.md", "fits.md", "over.md", "video.mp4", "notes\\b.md",
                           ".quorl/config.json", "folder.md", "pipe.md", "leak.md", "gone.md", "../a.md"}) {
    auto read = reader->Read(kCtx, path);
    auto opened = reader->OpenWhole(kCtx, path);
    ASSERT_EQ(static_cast<bool>(opened), static_cast<bool>(read)) << path;
    if (!read) {
      EXPECT_EQ(opened.error().Message(), read.error().Message()) << path;
      // The error classes are compared besides the messages, since callers branch on the class and
      // equal text does not prove an equal class.
      EXPECT_EQ(base::Is(opened.error(), vault::ErrNotANote()), base::Is(read.error(), vault::ErrNotANote())) << path;
      EXPECT_EQ(base::Is(opened.error(), vault::ErrOutside()), base::Is(read.error(), vault::ErrOutside())) << path;
      continue;
    }
    // The size is declared at opening, before any byte is read, and must equal what the read
    // delivers.
    EXPECT_EQ(opened->Size, static_cast<int64_t>(read->size())) << path;
    auto bytes = Drain(*opened->Bytes);
    ASSERT_TRUE(bytes) << path << ": " << bytes.error().Message();
    EXPECT_EQ(*bytes, *read) << path;
  }
}

// A file that changes between the open and the end of its read fails the
// read: it never gives a length other than the one it declared.
TEST(VaultReaderTest, AWholeFileThatChangesWhileItIsReadFails) {
  const std::string content(100000, 'c');
  // The error field is a fragment expected in the message; an empty one means the read must
  // succeed.
  const struct {
    std::string name;
    std::function<void(const fs::path&)> change;
    std::string error;
  } cases[] = {
      {"shrinks", [](const fs::path& p) { fs::resize_file(p, 50000); }, "ended after"},
      {"grows", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }, "grew past 100000 bytes"},
      {"stays", [](const fs::path&) {}, ""},
  };
  for (const auto& c : cases) {
    TempTree tree({File("f.bin", content)});
    auto reader = MustOpen(tree.Path());
    auto opened = reader->OpenWhole(kCtx, "f.bin");
    ASSERT_TRUE(opened) << c.name;
    char first[1000];
    // Part of the file is taken first, so that the change falls between two reads of one open
    // stream and not before the open.
    ASSERT_EQ(opened->Bytes->Read(first, sizeof first).value(), sizeof first) << c.name;
    // Shrinking to 50000 leaves the stream short of its declared 100000 bytes; appending four
    // bytes takes the file past them. Both must surface as errors while draining.
    c.change(tree.Path("f.bin"));
    auto rest = Drain(*opened->Bytes);
    EXPECT_EQ(static_cast<bool>(rest), c.error.empty()) << c.name;
    if (!rest) {
      EXPECT_NE(rest.error().Message().find(c.error), std::string::npos) << c.name << ": " << rest.error().Message();
    } else {
      // The 1000 bytes taken before the change count too: 99000 + 1000 = 100000.
      EXPECT_EQ(rest->size() + sizeof first, content.size()) << c.name;
    }
  }
}

// A vault with links of both sorts: "in" and "alias.md" lead to places inside it, "out" and
// "leak.md" to a second tree beside it. The tests can thus tell a refused escape from a link that
// has to work.
class ContainmentTest : public ::testing::Test {
 protected:
  ContainmentTest()
      : outside_({File("secret.md", "outside"), File("dir/x.md", "x")}),
        tree_({File("notes/a.md", "inside"), Symlink("in", "notes"), Symlink("alias.md", "notes/a.md")}) {
    // These two links are made in the body because their targets are paths in the other tree,
    // known once it has been built.
    fs::create_directory_symlink(outside_.Path("dir"), tree_.Path("out"));
    fs::create_symlink(outside_.Path("secret.md"), tree_.Path("leak.md"));
    reader_ = MustOpen(tree_.Path());
  }

  TempTree outside_;
  TempTree tree_;
  std::shared_ptr<VaultReader> reader_;
};

TEST_F(ContainmentTest, NothingIsReadThroughALinkThatLeadsOut) {
  // Three ways out: a file beneath a linked folder, a linked file, and the linked folder itself.
  for (const char* path : {"out/x.md", "leak.md", "out"}) {
    auto read = reader_->Read(kCtx, path);
    ASSERT_FALSE(read) << path;
    EXPECT_TRUE(base::Is(read.error(), vault::ErrOutside())) << path << ": " << read.error().Message();
    auto stat = reader_->StatFile(kCtx, path);
    ASSERT_FALSE(stat) << path;
    // StatFile may answer with either refusal, as long as it gives no stat of the target; Read is
    // held to the outside error.
    EXPECT_TRUE(base::Is(stat.error(), vault::ErrOutside()) || vault::IsNoNote(stat.error())) << path;
    EXPECT_FALSE(reader_->Open(kCtx, path)) << path;
  }
  auto listed = reader_->List(kCtx, "out");
  ASSERT_FALSE(listed);
  EXPECT_TRUE(base::Is(listed.error(), vault::ErrOutside()));
}

TEST_F(ContainmentTest, LinksInsideTheVaultLeadToTheirTargets) {
  EXPECT_EQ(reader_->Read(kCtx, "in/a.md").value(), "inside");
  EXPECT_EQ(reader_->Read(kCtx, "alias.md").value(), "inside");
  // Six is the length of "inside": the stat describes the target, not the link.
  EXPECT_EQ(reader_->StatFile(kCtx, "alias.md")->Size, 6);
  // The walk shows the link to a file inside and passes over the one leading out.
  EXPECT_EQ(Walk(*reader_), (std::vector<std::string>{"alias.md:note:6", "notes/a.md:note:6"}));
}

// Reads taken together answer each path as a read of its own: inside, through
// links inside and out, missing, a folder, the service folder.
TEST_F(ContainmentTest, ReadsTakenTogetherAnswerAsEachRead) {
  const std::vector<std::string> paths = {"notes/a.md", "in/a.md", "alias.md", "out/x.md", "leak.md",
                                          "gone.md",    "notes",   "../a.md",  ".quorl/config.json"};
  const auto many = reader_->ReadMany(kCtx, paths);
  // Fatal, because the loop below indexes the results by the position of their path.
  ASSERT_EQ(many.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto one = reader_->Read(kCtx, paths[i]);
    ASSERT_EQ(static_cast<bool>(many[i]), static_cast<bool>(one)) << paths[i];
    if (one) {
      EXPECT_EQ(*many[i], *one) << paths[i];
    } else {
      EXPECT_EQ(many[i].error().Message(), one.error().Message()) << paths[i];
    }
  }
  // The comparison above would also pass if both ways of reading failed alike, so one known
  // content is pinned.
  EXPECT_EQ(many[0].value_or(""), "inside");
  EXPECT_TRUE(reader_->ReadMany(kCtx, {}).empty());
}

TEST(VaultReaderTest, TheServiceFolderIsRefusedByNameAndThroughLinks) {
  TempTree tree({File(".quorl/config.json", "{}"), File("notes/a.md", "a"), Symlink("app", ".quorl"),
                 Symlink("notes/conf.md", "../.quorl/config.json"), Symlink("deep", "notes")});
  auto reader = MustOpen(tree.Path());
  // The service folder is reached by another letter case, a linked folder, a linked file, a link
  // behind a linked folder, and a dot-dot path. The check must therefore hold for the place a path
  // ends at, not just for its spelling.
  for (const char* path : {".quorl/config.json", ".QUORL/config.json", "app/config.json", "notes/conf.md",
                           "deep/conf.md", "notes/../.quorl/config.json"}) {
    auto read = reader->Read(kCtx, path);
    ASSERT_FALSE(read) << path;
    // The message repeats the path as asked for, not the target behind the link.
    EXPECT_EQ(read.error().Message(), std::string(path) + " belongs to the application, not to the vault");
    EXPECT_FALSE(reader->Open(kCtx, path)) << path;
  }
  // Links and dot segments are not refused as such, only when they end in the service folder.
  EXPECT_EQ(reader->Read(kCtx, "deep/a.md").value(), "a");
  EXPECT_EQ(reader->Read(kCtx, "notes/./a.md").value(), "a");
}

TEST(VaultReaderTest, SkipRulesAndRelativePaths) {
  TempTree tree({Folder("x")});
  auto reader = MustOpen(tree.Path(), Options{.Ignore = {"drafts/"}});
  EXPECT_TRUE(reader->IsSkipped(".QUORL", ".QUORL"));
  EXPECT_TRUE(reader->IsSkipped("a/drafts", "drafts"));
  EXPECT_FALSE(reader->IsSkipped("a/notes", "notes"));
  EXPECT_EQ(reader->GetKind("a/b.md"), SourceKind("note"));
  EXPECT_EQ(reader->GetKind("a/b.pdf"), SourceKind("file"));
  // The file's own name is fine; it is the ignored folder above it that hides it, as the dot
  // folder does in the next case.
  EXPECT_FALSE(reader->GetKind("drafts/b.md"));
  EXPECT_FALSE(reader->GetKind("a/.x/b.md"));
  EXPECT_FALSE(reader->GetKind("../b.md"));
  EXPECT_EQ(reader->Relative(reader->Root() + "/a/b.md"), "a/b.md");
  EXPECT_EQ(reader->Relative(reader->Root()), ".");
  // The text starts with the root, but the dot-dot leads back out, so segments are resolved before
  // the comparison.
  EXPECT_FALSE(reader->Relative(reader->Root() + "/../x"));
  // A bare prefix is not enough: with a root of /t/v, the path /t/vx/y shares its characters but
  // lies in a sibling folder.
  EXPECT_FALSE(reader->Relative(reader->Root() + "x/y"));
}

TEST(IdentityTest, ReadsMakesAndNamesIdentities) {
  TempTree tree({Folder("vault"), File("broken/.quorl/config.json", "[")});
  const Identity identity;
  // No identity yet is a success without a value, and so is a missing folder; a configuration that
  // cannot be parsed is an error. Callers have to keep the two apart.
  EXPECT_EQ(identity.GetVaultID(tree.Path("vault").string()).value(), std::nullopt);
  EXPECT_EQ(identity.GetVaultID(tree.Path("missing").string()).value(), std::nullopt);
  EXPECT_FALSE(identity.GetVaultID(tree.Path("broken").string()));
  auto made = identity.EnsureIdentity(tree.Path("vault").string(), base::Time::FromUnixMillis(1));
  ASSERT_TRUE(made) << made.error().Message();
  // Read back from the folder, which shows that EnsureIdentity stored the identity it returned.
  EXPECT_EQ(identity.GetVaultID(tree.Path("vault").string()).value(), *made);
  EXPECT_TRUE(identity.CheckReadable(tree.Path("vault").string()));
  EXPECT_FALSE(identity.CheckReadable(tree.Path("missing").string()));
  // A folder that cannot be resolved keeps the name it was given, so GetName has an answer without
  // reporting an error.
  EXPECT_EQ(identity.GetName(tree.Path("missing").string()), tree.Path("missing").string());
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultreader
