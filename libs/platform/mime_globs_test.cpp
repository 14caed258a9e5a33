/*
 * Builds folder trees on disk and checks which glob lists are read from them, and in what order.
 * Two tests point the XDG variables at a tree to go through the whole search, while the other
 * passes its folders directly.
 */
#include "platform/mime_globs.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"

namespace quorl::platform {
namespace {

namespace tt = base::testing;

// Keeps only the paths, so one comparison covers both which lists were found and their order.
std::vector<std::string> Paths(const std::vector<MimeGlobs>& lists) {
  std::vector<std::string> out;
  for (const auto& list : lists) out.push_back(list.path);
  return out;
}

TEST(MimeGlobsTest, TheUsersListFirstThenTheSystemsInTheirOrder) {
  tt::TempTree tree({
      tt::File("home/mime/globs2", "50:text/home:*.h1\n"),
      tt::File("first/mime/globs2", "50:text/first:*.f1\n"),
      tt::Folder("empty/mime"),
      tt::File("second/mime/globs2", "50:text/second:*.s1\n"),
      tt::Symlink("linked/mime", "../second/mime"),
  });
  base::testing::ScopedEnv env;
  const std::string root = tree.Path().string();
  // Set through the environment because ReadMimeGlobs takes no folders of its own.
  env.Set("XDG_DATA_HOME", root + "/home");
  // A relative entry is ignored, a repeated one read once.
  env.Set("XDG_DATA_DIRS", "relative:" + root + "/first:" + root + "/empty:" + root + "/second/:" + root +
                               "/linked::" + root + "/first");
  const auto lists = ReadMimeGlobs();
  // "empty" has no list and drops out. "second/" gains no second slash, and "linked" stays
  // although it leads to the same file, since repeats are found by folder name and not by target.
  EXPECT_EQ(Paths(lists), (std::vector<std::string>{root + "/home/mime/globs2", root + "/first/mime/globs2",
                                                    root + "/second/mime/globs2", root + "/linked/mime/globs2"}));
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists[0].text, "50:text/home:*.h1\n");
  EXPECT_EQ(lists[1].text, "50:text/first:*.f1\n");
  // Index 3 is the list reached through the link, so it carries the text of "second".
  EXPECT_EQ(lists[3].text, "50:text/second:*.s1\n");
}

TEST(MimeGlobsTest, ListsThatAreNoFilesOrTooLargeAreLeftOut) {
  // The sizes 64 and 65 lie on either side of the limit passed below: a list of exactly the limit
  // is kept, one byte more is not.
  tt::TempTree tree({
      tt::File("small/mime/globs2", std::string(64, 'a')),
      tt::File("large/mime/globs2", std::string(65, 'a')),
      tt::Folder("folder/mime/globs2"),
      tt::Folder("pipe/mime"),
      tt::Symlink("dangling/mime/globs2", "../../nowhere"),
  });
  // A pipe in the list's place is not waited on.
  ASSERT_EQ(::mkfifo(tree.Path("pipe/mime/globs2").c_str(), 0600), 0);
  std::vector<std::string> dirs;
  // "missing" is never created, so its open fails, as does the one through the dangling link.
  for (const char* dir : {"small", "large", "folder", "pipe", "dangling", "missing"}) {
    dirs.push_back(tree.Path(dir).string());
  }
  // One bad folder does not end the search or fail the call; the rest are still tried.
  EXPECT_EQ(Paths(ReadMimeGlobsIn(dirs, 64)), (std::vector<std::string>{tree.Path("small/mime/globs2").string()}));
}

TEST(MimeGlobsTest, NoDatabaseIsNoList) {
  tt::TempTree tree;
  base::testing::ScopedEnv env;
  // Neither folder exists in the tree, and setting both keeps the machine's own lists out of the
  // result.
  env.Set("XDG_DATA_HOME", tree.Path("home").string());
  env.Set("XDG_DATA_DIRS", tree.Path("system").string());
  EXPECT_TRUE(ReadMimeGlobs().empty());
}

}  // namespace
}  // namespace quorl::platform
