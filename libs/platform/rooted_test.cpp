/*
 * Runs RootedFolder and File against real files, links and pipes in a temporary tree. The fixture
 * puts a secret beside the root and links that lead to it, so a test can show both that a name is
 * refused and that nothing outside changed. Pipes stand in for files whose size can't be known
 * before reading.
 */
#include "platform/rooted.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/syserror.h"

namespace quorl::platform {
namespace {

namespace fs = std::filesystem;

// Gives a test its own tree, with "root" as the confined folder and secret.txt one level above it.
class RootedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests running side by side out of each other's tree.
    base_ = fs::temp_directory_path() / ("rooted-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_ / "root/sub");
    std::ofstream(base_ / "secret.txt") << "outside";
    std::ofstream(base_ / "root/sub/a.md") << "inside";
    // A relative target counts from the link's own folder: root/sub/../../secret.txt is the secret
    // in base_.
    fs::create_symlink("../../secret.txt", base_ / "root/sub/escape");
    fs::create_symlink("a.md", base_ / "root/sub/local");
    fs::create_symlink(base_ / "secret.txt", base_ / "root/absolute");
    auto root = RootedFolder::Open((base_ / "root").string());
    ASSERT_TRUE(root) << root.error().Message();
    root_ = std::move(*root);
  }
  // Runs while root_ is still open, which doesn't stop the tree from being deleted on Linux.
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;
  RootedFolder root_;
};

TEST_F(RootedFolderTest, ReadsBelowTheFolder) {
  EXPECT_EQ(root_.ReadFile("sub/a.md").value(), "inside");
  EXPECT_EQ(root_.ReadFile("sub/local").value(), "inside");
  // ".." is allowed as long as the walk stays beneath the root.
  EXPECT_EQ(root_.ReadFile("sub/../sub/a.md").value(), "inside");
}

TEST(FileTest, ReadAtMostStopsOneBytePastTheBound) {
  // A pipe has no size to check first, like a file that grows while read.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  File reader(fds[0], "pipe");
  const std::string bytes(3000, 'x');
  // The temporary closes the write end when the statement ends; otherwise a reader would wait for
  // more instead of seeing the end. 3000 bytes fit in the pipe's buffer, so the write doesn't
  // block without a reader.
  ASSERT_TRUE(File(fds[1], "pipe").WriteAll(bytes));  // closed here
  auto got = reader.ReadAtMost(1000);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->size(), 1001u);
  // 3000 - 1001 leaves 1999 bytes. The huge hint is clamped to 5001, so no gigabyte is allocated.
  auto rest = reader.ReadAtMost(5000, 1u << 30);
  ASSERT_TRUE(rest) << rest.error().Message();
  EXPECT_EQ(rest->size(), 1999u);
}

TEST_F(RootedFolderTest, ReadFileIsCapped) {
  // "inside" is 6 bytes.
  EXPECT_EQ(root_.ReadFile("sub/a.md", 6).value(), "inside");
  // Refused by the size check, so the message has the true size; the pipe below is refused after
  // reading and reports max + 1.
  auto refused = root_.ReadFile("sub/a.md", 5);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "sub/a.md is 6 bytes, and 5 is the most a file is read at");
  // Past the cap while it is read (no size to check first).
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  File reader(fds[0], "pipe");
  ASSERT_TRUE(File(fds[1], "pipe").WriteAll(std::string(3000, 'x')));
  auto grown = reader.ReadCapped(1000);
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().Message(), "pipe is 1001 bytes, and 1000 is the most a file is read at");
}

TEST_F(RootedFolderTest, IdNamesTheFolderTheHandleIsOn) {
  auto again = RootedFolder::Open((base_ / "root").string());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Id().value(), root_.Id().value());
  // Swapped for a link elsewhere: the path now leads to another folder.
  fs::rename(base_ / "root", base_ / "moved");
  fs::create_directories(base_ / "other");
  fs::create_directory_symlink(base_ / "other", base_ / "root");
  auto swapped = RootedFolder::Open((base_ / "root").string());
  ASSERT_TRUE(swapped);
  EXPECT_NE(swapped->Id().value(), root_.Id().value());
  // The old handle follows its folder to "moved", while a fresh open of the same path lands in
  // "other".
  EXPECT_EQ(root_.ReadFile("sub/a.md").value(), "inside");
}

TEST_F(RootedFolderTest, RefusesEveryWayOut) {
  for (std::string_view name : {"../secret.txt", "sub/escape", "absolute", "/etc/passwd", "sub/../../secret.txt"}) {
    auto read = root_.ReadFile(name);
    ASSERT_FALSE(read) << name;
    EXPECT_TRUE(base::Is(read.error(), ErrOutsideRoot())) << name << ": " << read.error().Message();
  }
  EXPECT_FALSE(root_.OpenFile("../new.txt", O_WRONLY | O_CREAT, 0644));
  EXPECT_FALSE(fs::exists(base_ / "new.txt"));
  // There is no "x" above the root, yet the error is still ErrOutsideRoot: the walk is stopped at
  // ".." before "x" is looked up.
  auto renamed = root_.Rename("sub/a.md", "../x/stolen.md");
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(base::Is(renamed.error(), ErrOutsideRoot())) << renamed.error().Message();
  EXPECT_FALSE(root_.Rename("sub/a.md", "../stolen.md"));
  // A last element of ".." is turned down by OpenParent before it opens anything.
  EXPECT_FALSE(root_.Remove("sub/escape/.."));
  EXPECT_FALSE(root_.Remove(".."));
  EXPECT_TRUE(fs::exists(base_ / "secret.txt"));
}

TEST_F(RootedFolderTest, OpeningWithoutLinksRefusesEveryLink) {
  // Puts a link in the middle of a path, where O_NOFOLLOW would not catch it.
  fs::create_directory_symlink("sub", base_ / "root/alias");
  for (std::string_view name : {"sub/a.md", "sub/../sub/a.md"}) {
    auto file = root_.OpenFileWithoutLinks(name, O_RDONLY);
    ASSERT_TRUE(file) << name << ": " << file.error().Message();
  }
  // Links inside the folder too, wherever they stand on the way.
  for (std::string_view name : {"sub/local", "alias/a.md", "sub/escape", "absolute"}) {
    auto file = root_.OpenFileWithoutLinks(name, O_RDONLY);
    ASSERT_FALSE(file) << name;
    EXPECT_NE(file.error().Message().find("Too many levels of symbolic links"), std::string::npos)
        << name << ": " << file.error().Message();
  }
  EXPECT_FALSE(root_.OpenFileWithoutLinks("../secret.txt", O_RDONLY));
  // O_CREAT is dropped, so this fails as a missing file and leaves nothing behind.
  EXPECT_FALSE(root_.OpenFileWithoutLinks("sub/new.md", O_WRONLY | O_CREAT));
  EXPECT_FALSE(fs::exists(base_ / "root/sub/new.md"));
}

TEST_F(RootedFolderTest, MissingFilesAreErrNotExist) {
  auto read = root_.ReadFile("sub/none.md");
  ASSERT_FALSE(read);
  EXPECT_TRUE(base::Is(read.error(), ErrNotExist()));
  EXPECT_EQ(read.error().Message(), "open sub/none.md: No such file or directory");
}

TEST_F(RootedFolderTest, RenameNoReplaceKeepsAnExistingTarget) {
  ASSERT_TRUE(root_.MakeFolders("x/y/z"));
  auto f = root_.OpenFile("x/y/z/b.md", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->WriteAll("bee"));
  auto renamed = root_.RenameNoReplace("sub/a.md", "x/y/z/b.md");
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(base::Is(renamed.error(), ErrExist()));
  EXPECT_EQ(root_.ReadFile("x/y/z/b.md").value(), "bee");
  // Also shows that the refused rename left its source in place.
  ASSERT_TRUE(root_.RenameNoReplace("sub/a.md", "x/moved.md"));
  EXPECT_EQ(root_.ReadFile("x/moved.md").value(), "inside");
}

TEST_F(RootedFolderTest, RemovingALinkRemovesOnlyTheLink) {
  ASSERT_TRUE(root_.Remove("sub/escape"));
  EXPECT_TRUE(fs::exists(base_ / "secret.txt"));
  auto entries = root_.ReadFolder("sub");
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  // Folder entries come in whatever order the file system gives.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.md", "local"}));
  EXPECT_TRUE(root_.Sync());
}

}  // namespace
}  // namespace quorl::platform
