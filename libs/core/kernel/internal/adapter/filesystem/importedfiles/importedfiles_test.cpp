#include "core/kernel/internal/adapter/filesystem/importedfiles/importedfiles.h"

#include <gtest/gtest.h>

#include "base/io.h"
#include "base/testing/temp_tree.h"

namespace quorl::core::kernel::internal::adapter::filesystem::importedfiles {
namespace {

using base::testing::File;
using base::testing::Folder;
using base::testing::Symlink;
using base::testing::TempTree;

TEST(ImportedFilesTest, NamesAndFoldersThatHoldAVault) {
  Files files;
  EXPECT_EQ(files.GetName("/x/Folder/"), "Folder");
  EXPECT_EQ(files.GetName("/x/a.md"), "a.md");
  TempTree tree({Folder("a/vault"), Folder("ab")});
  EXPECT_TRUE(files.HasHandle(tree.Path("a").string(), tree.Path("a/vault").string()));
  EXPECT_FALSE(files.HasHandle(tree.Path("ab").string(), tree.Path("a/vault").string()));
  EXPECT_FALSE(files.HasHandle(tree.Path("a/vault").string(), tree.Path("a").string()));
  EXPECT_FALSE(files.HasHandle(tree.Path("none").string(), tree.Path("a/vault").string()));
  EXPECT_TRUE(files.HasHandle(tree.Path("a").string(), tree.Path("a/vault/not/yet").string()));
  EXPECT_FALSE(files.HasHandle(tree.Path("a/vault/not").string(), tree.Path("a/vault").string()));
}

TEST(ImportedFilesTest, EntriesAreReadWithoutFollowingLinks) {
  Files files;
  const base::Context ctx = base::Context::Background();
  TempTree tree({File("in/b.md", "b"), File("in/a.md", "a"), Symlink("in/c.md", "a.md"), Folder("in/d")});
  auto listed = files.List(ctx, tree.Path("in").string() + "/");
  ASSERT_TRUE(listed) << listed.error().Message();
  std::vector<std::string> names;
  for (const auto& e : *listed) {
    names.push_back(e.Name);
    EXPECT_EQ(e.Handle, tree.Path("in").string() + "/" + e.Name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.md", "b.md", "c.md", "d"}));
  auto link = files.GetImportedFile(ctx, tree.Path("in/c.md").string());
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->IsFile || link->IsFolder);
  EXPECT_TRUE(files.GetImportedFile(ctx, tree.Path("in/d").string())->IsFolder);
  EXPECT_TRUE(files.GetImportedFile(ctx, tree.Path("in/a.md").string())->IsFile);
  EXPECT_FALSE(files.Open(ctx, tree.Path("in/c.md").string()));
  auto opened = files.Open(ctx, tree.Path("in/b.md").string());
  ASSERT_TRUE(opened);
  EXPECT_EQ(*base::ReadAll(**opened), "b");
  EXPECT_TRUE((*opened)->Close());
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::filesystem::importedfiles
