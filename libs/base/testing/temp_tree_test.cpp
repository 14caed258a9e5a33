/*
 * Exercises the temporary trees on the real file system: what gets built, what is removed, and how
 * failures are reported. Expected failures are caught with the gtest-spi macros, so a reported
 * failure counts as a pass here, and the abort on a missing root runs as a death test.
 */
#include "base/testing/temp_tree.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace quorl::base::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempTreeTest, BuildsFilesFoldersAndLinks) {
  TempTree tree({
      File("a.md", "# A\n"),
      File("notes/deep/b.md", std::string("bytes\0\xff", 7)),
      Folder("empty/inner"),
      Symlink("link.md", "a.md"),
      Symlink("notes/up.md", "../a.md"),
      Symlink("folder-link", "notes"),
      Symlink("dangling", "nowhere.md"),
  });
  ASSERT_TRUE(tree.Path().is_absolute());
  EXPECT_EQ(tree.Read("a.md"), "# A\n");
  // The explicit length 7 (five letters, a zero byte and 0xff) keeps the string from ending at the
  // zero, and so shows that content is written and read as raw bytes.
  EXPECT_EQ(tree.Read("notes/deep/b.md"), std::string("bytes\0\xff", 7));
  EXPECT_TRUE(fs::is_directory(tree.Path("empty/inner")));
  EXPECT_TRUE(fs::is_empty(tree.Path("empty/inner")));

  // Links are real links, read through to their targets.
  EXPECT_TRUE(fs::is_symlink(tree.Path("link.md")));
  EXPECT_EQ(fs::read_symlink(tree.Path("notes/up.md")), "../a.md");
  EXPECT_EQ(tree.Read("link.md"), "# A\n");
  EXPECT_EQ(tree.Read("notes/up.md"), "# A\n");
  EXPECT_EQ(tree.Read("folder-link/deep/b.md"), std::string("bytes\0\xff", 7));
  EXPECT_TRUE(fs::is_symlink(tree.Path("dangling")));
  // exists follows the link, so it is false here although the link itself is there.
  EXPECT_FALSE(fs::exists(tree.Path("dangling")));
}

TEST(TempTreeTest, RemovedWhenItDiesButNotThroughLinks) {
  TempTree outside({File("keep.md", "keep")});
  fs::path root;
  {
    TempTree tree({Symlink("out", outside.Path().string())});
    root = tree.Path();
    EXPECT_TRUE(fs::exists(root));
    // Both objects die at the end of this block, but only moved still has a root to remove.
    TempTree moved = std::move(tree);
    EXPECT_EQ(moved.Path(), root);
  }
  EXPECT_FALSE(fs::exists(root));
  // The removed tree held a link to this folder; its file must survive.
  EXPECT_EQ(outside.Read("keep.md"), "keep");
}

TEST(TempTreeTest, EachTreeIsFresh) {
  TempTree a, b;
  EXPECT_NE(a.Path(), b.Path());
  EXPECT_TRUE(fs::is_empty(a.Path()));
}

TEST(TempTreeTest, EntriesThatLeaveTheTreeAreRefused) {
  // An absolute path, a climb at once, a climb after one step down, and an empty path, which would
  // name the root itself.
  for (const char* path : {"/tmp/quorl-escape.md", "../escape.md", "a/../../escape.md", ""}) {
    SCOPED_TRACE(path);
    EXPECT_NONFATAL_FAILURE(TempTree({File(path, "x")}), "does not stay inside the tree");
  }
  EXPECT_FALSE(fs::exists("/tmp/quorl-escape.md"));
}

// A tree that cannot be made has no root for a test to write under, so the
// test program stops before anything is written relative to "/".
TEST(TempTreeDeathTest, AFolderThatCannotBeMadeStopsTheProgram) {
  // mkdtemp does not create missing parents, so a folder under an absent one makes it fail.
  EXPECT_DEATH(TempTree({}, {.under = "/nonexistent-quorl-parent/below"}), "make a temporary folder from");
}

TEST(TempTreeTest, ReadingAMissingFileFailsTheTest) {
  TempTree tree;
  // The inner EXPECT_EQ holds, as Read returns "", so the one failure caught is the one Read
  // reports.
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(tree.Read("missing.md"), ""), "cannot open");
}

}  // namespace
}  // namespace quorl::base::testing
